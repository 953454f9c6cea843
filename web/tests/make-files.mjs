// The files the browser tests check: a suite of small images of every
// colour type, bit depth and interlace method with the ancillary chunks of
// the PNG standard, the repository's shipped and seed files (modern chunk
// types among them), damaged copies of all of those, and on request one
// large file. Every file is made here from a fixed seed: the same run makes
// the same bytes.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

function be32(value) {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(value >>> 0);
  return b;
}

export function chunk(type, data = Buffer.alloc(0)) {
  const typed = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  return Buffer.concat([be32(data.length), typed, be32(zlib.crc32(typed))]);
}

// A small deterministic generator (xorshift32).
export function Random(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state;
  };
}

const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
const DEPTHS = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };
const ADAM7 = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];

// The filtered scanlines of an image: each row a filter byte (0..4, chosen
// by the generator) and random sample bytes; interlaced images pass by pass.
function scanlines(width, height, colorType, depth, interlace, random) {
  const bitsPerPixel = CHANNELS[colorType] * depth;
  const rows = [];
  const passes = interlace ? ADAM7 : [[0, 0, 1, 1]];
  for (const [x0, y0, dx, dy] of passes) {
    const columns = width > x0 ? Math.ceil((width - x0) / dx) : 0;
    const count = height > y0 ? Math.ceil((height - y0) / dy) : 0;
    if (columns === 0 || count === 0) continue;
    const bytes = Math.ceil((columns * bitsPerPixel) / 8);
    for (let r = 0; r < count; r++) {
      const row = Buffer.alloc(1 + bytes);
      row[0] = random() % 5;
      for (let i = 1; i <= bytes; i++) row[i] = random() & 0xff;
      rows.push(row);
    }
  }
  return Buffer.concat(rows);
}

function ihdr(width, height, depth, colorType, interlace) {
  return chunk('IHDR', Buffer.concat([be32(width), be32(height), Buffer.from([depth, colorType, 0, 0, interlace])]));
}

// Ancillary chunks that fit the colour type, before and after PLTE as the
// standard orders them.
function ancillary(colorType, depth, random) {
  const before = [
    chunk('gAMA', be32(45455)),
    chunk('cHRM', Buffer.concat([31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000].map(be32))),
  ];
  const sigBits = Math.min(depth, 8);
  const sbitCount = { 0: 1, 2: 3, 3: 3, 4: 2, 6: 4 }[colorType];
  before.push(chunk('sBIT', Buffer.alloc(sbitCount, sigBits)));
  const after = [];
  const sample = (max) => { const b = Buffer.alloc(2); b.writeUInt16BE(random() % (max + 1)); return b; };
  const maxSample = (1 << depth) - 1;
  if (colorType === 0) {
    after.push(chunk('tRNS', sample(maxSample)), chunk('bKGD', sample(maxSample)));
  } else if (colorType === 2) {
    after.push(chunk('tRNS', Buffer.concat([sample(maxSample), sample(maxSample), sample(maxSample)])));
    after.push(chunk('bKGD', Buffer.concat([sample(maxSample), sample(maxSample), sample(maxSample)])));
  } else if (colorType === 3) {
    after.push(chunk('bKGD', Buffer.from([0])));
  } else {
    after.push(chunk('bKGD', colorType === 4 ? sample(maxSample) : Buffer.concat([sample(maxSample), sample(maxSample), sample(maxSample)])));
  }
  after.push(chunk('pHYs', Buffer.concat([be32(2835), be32(2835), Buffer.from([1])])));
  after.push(chunk('oFFs', Buffer.concat([be32(100), be32(200), Buffer.from([0])])));
  after.push(chunk('tIME', Buffer.from([7, 226, 6, 15, 12, 30, 45])));
  after.push(chunk('tEXt', Buffer.from('Title\0A generated test image', 'latin1')));
  after.push(chunk('zTXt', Buffer.concat([Buffer.from('Comment\0\0', 'latin1'), zlib.deflateSync('compressed text '.repeat(8))])));
  after.push(chunk('iTXt', Buffer.from('Author\0\0\0en\0Verfasser\0Ein Test', 'utf8')));
  return { before, after };
}

// One image of the suite.
function suiteImage(width, height, colorType, depth, interlace, seed, level) {
  const random = Random(seed);
  const parts = [SIGNATURE, ihdr(width, height, depth, colorType, interlace)];
  const { before, after } = ancillary(colorType, depth, random);
  parts.push(...before);
  if (colorType === 3) {
    const entries = Math.min(256, 1 << depth);
    const palette = Buffer.alloc(entries * 3);
    for (let i = 0; i < palette.length; i++) palette[i] = random() & 0xff;
    parts.push(chunk('PLTE', palette));
    const alpha = Buffer.alloc(Math.max(1, entries >> 1));
    for (let i = 0; i < alpha.length; i++) alpha[i] = random() & 0xff;
    parts.push(chunk('tRNS', alpha));
    const hist = Buffer.alloc(entries * 2);
    parts.push(chunk('hIST', hist));
  }
  parts.push(...after);
  const data = zlib.deflateSync(scanlines(width, height, colorType, depth, interlace, random), { level });
  // Split over IDAT chunks of a size of their own.
  const piece = 1 + (random() % Math.max(1, data.length));
  for (let at = 0; at < data.length; at += piece) parts.push(chunk('IDAT', data.subarray(at, at + piece)));
  parts.push(chunk('IEND'));
  return Buffer.concat(parts);
}

export function makeSuite(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const names = [];
  const sizes = [[1, 1], [7, 5], [32, 32], [33, 9]];
  let seed = 1;
  for (const colorType of [0, 2, 3, 4, 6]) {
    for (const depth of DEPTHS[colorType]) {
      for (const interlace of [0, 1]) {
        const [w, h] = sizes[seed % sizes.length];
        const name = `suite-c${colorType}-d${depth}-i${interlace}-${w}x${h}.png`;
        fs.writeFileSync(path.join(dir, name), suiteImage(w, h, colorType, depth, interlace, seed, seed % 10));
        names.push(name);
        seed++;
      }
    }
  }
  return names;
}

// Damaged copies: bit flips, a changed byte run, a cut, an inserted or a
// dropped run, each at a place the generator picks.
export function makeDamaged(dir, bases, count) {
  fs.mkdirSync(dir, { recursive: true });
  const random = Random(20250101);
  const names = [];
  for (let i = 0; i < count; i++) {
    const base = bases[i % bases.length];
    const bytes = Buffer.from(fs.readFileSync(base));
    let out = bytes;
    const at = 8 + (random() % Math.max(1, bytes.length - 8));
    switch (random() % 6) {
      case 0:
      case 1:
        out[at] ^= 1 << (random() % 8);
        break;
      case 2:
        for (let k = 0; k < 4 && at + k < out.length; k++) out[at + k] = random() & 0xff;
        break;
      case 3:
        out = bytes.subarray(0, at);
        break;
      case 4:
        out = Buffer.concat([bytes.subarray(0, at), Buffer.from([random() & 0xff, random() & 0xff]), bytes.subarray(at)]);
        break;
      default:
        out = Buffer.concat([bytes.subarray(0, at), bytes.subarray(Math.min(bytes.length, at + 1 + (random() % 16)))]);
        break;
    }
    const name = `damaged-${String(i).padStart(3, '0')}-${path.basename(base)}`;
    fs.writeFileSync(path.join(dir, name), out);
    names.push(name);
  }
  return names;
}

// A large file without a fault: 8-bit grey rows of filter type 1 and
// generated samples, in stored Deflate blocks, so the file is as large as
// its image data; IDAT chunks of 1 MiB. Written as a stream, in bounded
// memory.
export async function makeLarge(file, megabytes) {
  const width = 16384;
  const height = Math.ceil((megabytes * 1048576) / (width + 1));
  const out = fs.createWriteStream(file);
  const write = (b) => new Promise((resolve) => { if (out.write(b)) resolve(); else out.once('drain', resolve); });
  await write(Buffer.concat([SIGNATURE, ihdr(width, height, 8, 0, 0)]));
  const deflate = zlib.createDeflate({ level: 0 });
  let pending = [];
  let pendingBytes = 0;
  const flushIdat = async (all) => {
    while (pendingBytes >= 1048576 || (all && pendingBytes > 0)) {
      const joined = Buffer.concat(pending);
      const take = Math.min(1048576, joined.length);
      await write(chunk('IDAT', joined.subarray(0, take)));
      pending = [joined.subarray(take)];
      pendingBytes = joined.length - take;
    }
  };
  const done = new Promise((resolve) => deflate.on('end', resolve));
  let chain = Promise.resolve();
  deflate.on('data', (d) => {
    deflate.pause();
    pending.push(d);
    pendingBytes += d.length;
    chain = chain.then(() => flushIdat(false)).then(() => deflate.resume());
  });
  const row = Buffer.alloc(width + 1);
  row[0] = 1;
  for (let i = 1; i <= width; i++) row[i] = (i * 7) & 0xff;
  for (let y = 0; y < height; y++) {
    row[1] = y & 0xff;
    if (!deflate.write(row)) await new Promise((resolve) => deflate.once('drain', resolve));
  }
  deflate.end();
  await done;
  await chain;
  await flushIdat(true);
  await write(chunk('IEND'));
  await new Promise((resolve) => out.end(resolve));
}
