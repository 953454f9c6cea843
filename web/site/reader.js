// Reads slices of the checked file for the check's worker (worker.js), so
// that reading the next slice overlaps the check of the one before: the
// check is one long call on the other worker's thread, and a browser
// delivers a read's data to the thread that asked for it only when that
// thread is idle. Requests are served in the order they came; each slice
// goes back transferred (not copied). A read the browser refuses (the file
// was changed or removed since it was picked) answers null.
'use strict';
const reader = new FileReaderSync();
self.onmessage = (event) => {
  const { id, blob, start, end } = event.data;
  let buffer = null;
  try {
    buffer = reader.readAsArrayBuffer(blob.slice(start, end));
  } catch (error) {
    buffer = null;
  }
  self.postMessage({ id, buffer }, buffer ? [buffer] : []);
};
