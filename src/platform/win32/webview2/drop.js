// Files dropped on the page from other programs, handed to the host. Runs in the main frame after
// the page's channel and before the page's own scripts. Drags that start in the page (its own drag
// and drop) stay the page's; a drag from outside that offers files is taken in the capture phase,
// so no handler of the page's sees it, and its default (the engine navigating to the file) is
// prevented.
(() => {
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  let inside = false;
  window.addEventListener('dragstart', () => { inside = true; }, true);
  window.addEventListener('dragend', () => { inside = false; }, true);
  const fromOutside = (event) =>
    !inside && event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files');
  const take = (event) => {
    if (!fromOutside(event)) return false;
    event.preventDefault();
    event.stopImmediatePropagation();
    return true;
  };
  for (const type of ['dragenter', 'dragover']) {
    window.addEventListener(type, (event) => {
      if (take(event)) event.dataTransfer.dropEffect = 'copy';
    }, true);
  }
  window.addEventListener('drop', (event) => {
    if (!take(event)) return;
    // An engine too old to hand over file objects gets the drop refused: nothing opens.
    if (channel.postMessageWithAdditionalObjects && event.dataTransfer.files.length > 0)
      channel.postMessageWithAdditionalObjects('quenvale:drop', event.dataTransfer.files);
  }, true);
})();
