// The page: picks files, hands them to the worker one after another, draws
// each report as a terminal would show it, turns the program's prompts into
// buttons and keys, and shows each file's end.
//
// For automation: index.html?file=URL&answers=SCRIPT checks URL (same
// origin) and answers the prompts by SCRIPT; the report is in #report and
// its exit code in #report's data-exit once the check has ended.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const report = $('report');
  const promptBox = $('prompt');
  const yes = $('yes');
  const statusLine = $('status');
  const list = $('list');
  const progress = $('progress');
  const progressText = $('progress-text');

  // wasm=asyncify in the page's address: the module's Asyncify build even
  // where the browser could suspend wasm itself (for the tests).
  const worker = new Worker(new URLSearchParams(location.search).get('wasm') === 'asyncify'
    ? 'worker.js?wasm=asyncify' : 'worker.js');
  const entries = [];        // one per file, in the order given
  let shown = null;          // the entry whose report the pane shows
  let running = null;        // the entry being checked
  let waitingForKey = false;
  let alwaysForTheRest = false;  // the answer a, given to one file of several
  let script = null;         // the automation's key script, or null
  let finishedNode = null;   // the report pane's text: finished rows...
  let currentNode = null;    // ...and the row the cursor is on

  const PROMPT = 'Try to continue [Y(es)/n(o)/a(lways)]? ';

  // ---- Key scripts: "a", "y*" (the key, then again for every prompt), "nK"
  // (yes to the first K-1 prompts, no to the K-th). A script that has run
  // out is a keyboard that is gone: the program takes that as no.
  function KeyScript(text) {
    const counted = /^n([0-9]+)$/.exec(text);
    let keys = counted ? 'y'.repeat(Math.max(0, Number(counted[1]) - 1)) + 'n' : text;
    let repeat = null;
    if (!counted && keys.endsWith('*') && keys.length > 1) {
      repeat = keys.charCodeAt(keys.length - 2);
      keys = keys.slice(0, -2);
    }
    let at = 0;
    return {
      next() {
        if (at < keys.length) return keys.charCodeAt(at++);
        return repeat === null ? -1 : repeat;
      },
    };
  }

  // ---- The verdict of a finished check, in the form of a one-line summary:
  // NAME: ok | N warning(s): TEXT | failed: TEXT | halted: TEXT.
  function verdictOf(entry) {
    // The report's lines as last written: what follows a line's last
    // carriage return (the blanks of an answered prompt are no part of it).
    const decoder = new TextDecoder();
    const text = entry.raw.map((piece) => decoder.decode(piece, { stream: true })).join('') + decoder.decode();
    const lines = text.split('\n').map((line) => line.slice(line.lastIndexOf('\r') + 1));
    if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
    const warnings = [];
    for (let i = 1; i < lines.length; i++) if (lines[i].startsWith('!!! ')) warnings.push(lines[i].slice(4));
    entry.warnings = warnings.length;
    const last = lines.length > 0 ? lines[lines.length - 1] : '';
    if (entry.exit === 20) {
      const fatal = last.slice(last.lastIndexOf('*** ') + 4);
      if (fatal === 'Halted.' && last.startsWith(PROMPT) && warnings.length > 0) {
        entry.status = 'halted';
        return `${entry.shownName}: halted: ${warnings[warnings.length - 1]}`;
      }
      entry.status = 'failed';
      return `${entry.shownName}: failed: ${fatal}`;
    }
    if (entry.exit !== 0 && entry.exit !== 1) {
      entry.status = 'failed';
      return `${entry.shownName || entry.file.name}: failed: the check stopped (${entry.stderr.trim()})`;
    }
    if (warnings.length > 0) {
      entry.status = 'warnings';
      const count = warnings.length === 1 ? '1 warning' : `${warnings.length} warnings`;
      return `${entry.shownName}: ${count}: ${warnings[0]}`;
    }
    entry.status = 'ok';
    return `${entry.shownName}: ok`;
  }

  function statusText(entry) {
    if (entry.exit === null) return entry === running ? 'Checking…' : 'Waiting…';
    if (entry.exit < 0) return { plain: 'failed', text: `The check stopped: ${entry.stderr.trim()}` };
    const plain = entry.exit === 20 ? 'failed' : entry.warnings > 0 || entry.exit !== 0 ? 'warnings' : 'OK';
    const more = entry.status === 'halted' ? ' (halted at a warning)'
      : plain === 'warnings' ? ` (${entry.warnings === 1 ? '1 warning' : entry.warnings + ' warnings'})` : '';
    return { plain, text: `Exit status ${entry.exit}: ${plain}${more}` };
  }

  // ---- The report pane
  function show(entry) {
    shown = entry;
    report.textContent = '';
    finishedNode = document.createTextNode(entry.view.rows.map((r) => r + '\n').join(''));
    currentNode = document.createTextNode(entry.view.current());
    entry.drawnRows = entry.view.rows.length;
    report.append(finishedNode, currentNode);
    if (entry.exit === null) report.removeAttribute('data-exit');
    else report.setAttribute('data-exit', String(entry.exit));
    for (const other of entries) other.button.setAttribute('aria-current', String(other === entry));
    $('report-title').textContent = entries.length > 1 ? `Report: ${entry.file.name}` : 'Report';
    showStatus(entry);
    showPrompt(entry === running && waitingForKey && script === null);
  }

  function showStatus(entry) {
    const s = statusText(entry);
    statusLine.className = '';
    if (typeof s === 'string') {
      statusLine.textContent = s;
    } else {
      statusLine.textContent = s.text;
      statusLine.className = `status-${s.plain === 'OK' ? 'ok' : s.plain}`;
    }
  }

  function showPrompt(visible) {
    const wasHidden = promptBox.hidden;
    promptBox.hidden = !visible;
    if (visible && wasHidden) yes.focus();
  }

  function answer(code) {
    if (!waitingForKey || running === null) return;
    waitingForKey = false;
    if (code === 97 || code === 65) alwaysForTheRest = entries.length > 1;
    showPrompt(false);
    worker.postMessage({ type: 'key', code });
    if (document.activeElement && promptBox.contains(document.activeElement)) report.focus();
  }

  for (const button of promptBox.querySelectorAll('button')) {
    button.addEventListener('click', () => answer(Number(button.dataset.key)));
  }
  document.addEventListener('keydown', (event) => {
    if (!waitingForKey || script !== null || event.ctrlKey || event.metaKey || event.altKey) return;
    // Enter on a focused prompt button is that button, as Space is.
    if (event.key === 'Enter' && promptBox.contains(document.activeElement)
      && document.activeElement.tagName === 'BUTTON') return;
    let code = null;
    if (event.key === 'Enter') code = 13;
    else if (event.key === 'Escape') code = 27;
    else if (/^[ynaYNA]$/.test(event.key)) code = event.key.charCodeAt(0);
    if (code === null) return;
    event.preventDefault();
    answer(code);
  });

  // ---- The run of the files
  function addFiles(files) {
    // A check's time, as the user waits for it: from the hand-over of the
    // files (for the first file) to its report and exit status in the page.
    const handedAt = performance.now();
    if (files.length === 0) return;
    if (running !== null) {
      $('copy-note').textContent = 'A check is running: pick the files again once it has ended.';
      return;
    }
    $('copy-note').textContent = '';
    entries.length = 0;
    list.textContent = '';
    document.body.removeAttribute('data-done');
    $('save-json').hidden = true;
    alwaysForTheRest = false;
    for (const file of files) {
      const entry = {
        file, name: programName(file.name), shownName: '', view: new TerminalView(),
        raw: [], exit: null, warnings: 0, status: null, stderr: '',
      };
      const item = document.createElement('li');
      entry.button = document.createElement('button');
      entry.button.type = 'button';
      entry.button.textContent = `${file.name}: waiting`;
      entry.button.addEventListener('click', () => show(entry));
      item.append(entry.button);
      if (files.length > 1) list.append(item);
      if (entries.length === 0) entry.startedAt = handedAt;
      entries.push(entry);
    }
    $('run').hidden = false;
    window.varnlexRuns = entries;
    next();
  }

  // The name the program gets: a full name, so that it is shown as given.
  function programName(name) {
    if (name === '' || name === '.' || name === '..') name = 'file.png';
    return '/' + name.replace(/\//g, '_');
  }

  function next() {
    running = entries.find((e) => e.exit === null) || null;
    if (running === null) {
      document.body.setAttribute('data-done', 'true');
      $('save-json').hidden = false;
      return;
    }
    show(running);
    progress.max = Math.max(1, running.file.size);
    progress.value = 0;
    progressText.textContent = '';
    if (running.startedAt === undefined) running.startedAt = performance.now();
    running.postedAt = performance.now();
    worker.postMessage({
      type: 'check', id: entries.indexOf(running), file: running.file, name: running.name,
      answerAlways: $('always').checked, alwaysFromStart: alwaysForTheRest,
    });
  }

  let drawPending = false;
  function draw() {
    drawPending = false;
    if (shown === null) return;
    const view = shown.view;
    if (shown.drawnRows !== view.rows.length) {
      finishedNode.appendData(view.rows.slice(shown.drawnRows || 0).map((r) => r + '\n').join(''));
      shown.drawnRows = view.rows.length;
    }
    currentNode.data = view.current();
  }

  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'ready') {
      document.body.setAttribute('data-ready', 'true');
      document.body.setAttribute('data-wasm', message.build);
      return;
    }
    if (message.id === 'json') {
      if (message.type === 'json' || message.type === 'crash') savedJson(message);
      return;
    }
    const entry = entries[message.id];
    if (entry === undefined || entry !== running) return;
    switch (message.type) {
      case 'output':
        entry.raw.push(message.bytes);
        entry.view.write(message.bytes);
        if (entry.shownName === '' && entry.view.rows.length > 0) {
          entry.shownName = entry.view.rows[0].replace(/^Input file: /, '');
        }
        if (entry === shown && !drawPending) {
          drawPending = true;
          requestAnimationFrame(draw);
        }
        break;
      case 'stderr':
        entry.stderr += message.text + '\n';
        break;
      case 'progress':
        progress.max = Math.max(1, message.size);
        progress.value = message.position;
        progressText.textContent = `${message.position.toLocaleString('en')} of ${message.size.toLocaleString('en')} bytes`;
        break;
      case 'prompt':
        if (entry !== shown) show(entry);
        break;
      case 'wait-key':
        waitingForKey = true;
        if (script !== null) {
          answer(script.next());
        } else {
          draw();
          if (entry !== shown) show(entry);
          showPrompt(true);
        }
        break;
      case 'done':
      case 'crash':
        entry.exit = message.type === 'done' ? message.exit : -1;
        entry.timings = Object.assign({ handed: performance.timeOrigin + entry.startedAt,
          sent: performance.timeOrigin + entry.postedAt, seen: performance.timeOrigin + performance.now() },
        message.timings);
        entry.memoryBytes = message.memoryBytes;
        if (message.type === 'crash') entry.stderr += message.text;
        waitingForKey = false;
        showPrompt(false);
        entry.verdict = verdictOf(entry);
        entry.button.textContent = entry.verdict;
        running = null;
        if (entry === shown) {
          draw();
          show(entry);
        }
        entry.milliseconds = performance.now() - entry.startedAt;
        entry.timings.shown = performance.timeOrigin + performance.now();
        next();
        break;
      default:
        break;
    }
  };

  // ---- Picking and dropping
  $('files').addEventListener('change', (event) => {
    addFiles([...event.target.files]);
    // The same file picked again is a change too.
    event.target.value = '';
  });
  const drop = $('drop');
  for (const name of ['dragenter', 'dragover']) {
    drop.addEventListener(name, (event) => {
      event.preventDefault();
      drop.classList.add('over');
    });
  }
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    addFiles([...event.dataTransfer.files]);
  });

  $('copy').addEventListener('click', async () => {
    if (shown === null) return;
    const text = shown.view.text();
    let copied = false;
    try {
      await navigator.clipboard.writeText(text);
      copied = true;
    } catch (error) {
      // Refused (no focus, an older browser): the text, exactly, through a
      // selection of a scratch field.
      const scratch = document.createElement('textarea');
      scratch.value = text;
      scratch.setAttribute('readonly', '');
      scratch.style.position = 'fixed';
      scratch.style.opacity = '0';
      document.body.append(scratch);
      scratch.select();
      copied = document.execCommand('copy');
      scratch.remove();
      $('copy').focus();
    }
    $('copy-note').textContent = copied ? 'Report copied.' : 'The browser did not let the page copy the report.';
  });

  // ---- Save JSON: the files checked again as `varnlex --json` checks them
  // (it answers every warning itself), its JSON Lines saved as a file.
  let jsonWanted = false;
  $('save-json').addEventListener('click', () => {
    if (running !== null || jsonWanted || entries.length === 0) return;
    jsonWanted = true;
    $('copy-note').textContent = 'Making the JSON…';
    worker.postMessage({ type: 'json', id: 'json', files: entries.map((e) => e.file), names: entries.map((e) => e.name) });
  });

  function savedJson(message) {
    jsonWanted = false;
    if (message.type !== 'json') {
      $('copy-note').textContent = `The JSON could not be made: ${message.text}`;
      return;
    }
    window.varnlexJson = message.text;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([message.text], { type: 'application/jsonl' }));
    link.download = entries.length === 1 ? `${entries[0].file.name}.json` : 'varnlex.jsonl';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    $('copy-note').textContent = 'JSON saved.';
  }

  // ---- Automation
  // The bytes the program wrote for the file shown, as base64: the tests
  // compare them with the native program's standard output.
  window.varnlexReportBase64 = () => {
    if (shown === null) return '';
    let binary = '';
    for (const piece of shown.raw) {
      for (let i = 0; i < piece.length; i += 8192) binary += String.fromCharCode(...piece.subarray(i, i + 8192));
    }
    return btoa(binary);
  };
  const query = new URLSearchParams(location.search);
  if (query.has('answers')) script = KeyScript(query.get('answers'));
  if (query.has('file')) {
    const url = new URL(query.get('file'), location.href);
    if (url.origin !== location.origin) {
      statusLine.textContent = 'Only a file of this page\'s own site can be named in the address.';
    } else {
      fetch(url).then((response) => {
        if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
        return response.blob();
      }).then((blob) => {
        const name = decodeURIComponent(url.pathname.split('/').pop());
        addFiles([new File([blob], name)]);
      }).catch((error) => {
        statusLine.textContent = `The file could not be fetched: ${error.message}`;
      });
    }
  }
})();
