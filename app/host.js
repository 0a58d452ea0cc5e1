// The page contract: `window.quenvaleHost`, which the desktop host calls, and the state
// reports the page sends to it.
//
// The host is optional. Opened in an ordinary browser there is no `window.quenvaleNative`;
// `Native.call` then answers null at once and the editor works on its own (downloads go
// through the browser, files are opened with a file picker).
'use strict';

const Native = (() => {
  const present = !!(window.quenvaleNative && typeof window.quenvaleNative.call === 'function');

  // Calls the host and never throws: a rejected call (an op the host does not know, a host
  // that is going away) answers null, like a missing host.
  async function call(op, arg) {
    if (!present) return null;
    try {
      return await window.quenvaleNative.call(op, arg);
    } catch (_) {
      return null;
    }
  }

  return { present, call };
})();

const Host = (() => {
  // The largest file the editor agrees to read. Scenes are small; anything far larger is
  // almost certainly not one, and reading it would freeze the page.
  const MAX_FILE_BYTES = 64 * 1024 * 1024;

  function state() {
    return {
      enabled: Commands.enabled(),
      checked: Commands.checked(),
      identity: Editor.identity(),
      appearance: Settings.appearance(),
      appearancePref: Settings.appearancePref,
    };
  }

  // Sends the state when it differs from the last one sent. Editor notifications arrive at
  // most once per task, so a burst of changes makes one report.
  let lastReport = null;
  function report() {
    const st = state();
    const text = JSON.stringify(st);
    if (text === lastReport) return;
    lastReport = text;
    Native.call('state', st);
  }

  function saveText() {
    try {
      const offer = Editor.offerForSave();
      const doc = Editor.doc;
      const text = Scene.documentText(doc, Scene.thumbnail(doc, UI.colors()));
      // Every box can be written, so nothing is ever skipped on the way out.
      return { text, serial: offer.serial, objects: doc.boxes.length, skipped: 0, load: offer.load };
    } catch (e) {
      return { error: 'the scene could not be written: ' + (e && e.message ? e.message : e) };
    }
  }

  function markSaved(serial, name, objects, skipped, load) {
    const ok = Editor.confirmSaved(serial, load, name);
    if (ok) UI.status(`Saved ${objects} ${objects === 1 ? 'box' : 'boxes'} to “${name}”.`);
    return ok;
  }

  // Reads a File the host fetched for us (or the user picked) and makes it the document. The
  // answer is "opened" when the document was replaced, otherwise a short reason; the user sees
  // the reason in the page, and the current document stays as it was.
  async function openFile(file, options) {
    const opts = options && typeof options === 'object' ? options : {};
    const tag = typeof opts.tag === 'string' ? opts.tag : null;
    const name = file && typeof file.name === 'string' ? file.name : 'the file';
    const refuse = (reason) => {
      UI.message(`“${name}” was not opened: ${reason}.`);
      return 'not opened: ' + reason;
    };
    if (!file || typeof file.text !== 'function') return refuse('no file was given');
    if (file.size > MAX_FILE_BYTES) return refuse('it is too large to be a scene');
    let text;
    try {
      text = await file.text();
    } catch (e) {
      return refuse('it could not be read');
    }
    const dot = name.lastIndexOf('.');
    const extension = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
    if (extension === 'obj') return importObj(name, text);
    // The host offers every format its menu imports; this editor makes sense of its own files only.
    if (extension !== 'quenvale' && extension !== 'json') {
      return refuse('this editor reads only its own scenes (.quenvale) and the OBJ files it exports');
    }
    let parsed;
    try {
      parsed = Scene.parseDocument(text);
    } catch (e) {
      return refuse(e.message);
    }
    Editor.replace(parsed.doc, { tag, fileName: name });
    if (parsed.skipped) {
      UI.message(
        `${parsed.skipped} ${parsed.skipped === 1 ? 'entry' : 'entries'} of “${name}” could not be ` +
          'read and were left out. Saving over the file will drop them.',
      );
    } else {
      UI.status(`Opened “${name}”.`);
    }
    return 'opened';
  }

  // Adds the boxes of an OBJ export to the scene, as one step that Undo takes back.
  function importObj(name, text) {
    let read;
    try {
      read = Scene.parseObj(text);
    } catch (e) {
      UI.message(`“${name}” was not imported: ${e.message}.`);
      return 'not opened: ' + e.message;
    }
    if (!read.boxes.length) {
      UI.message(`“${name}” was not imported: it holds no boxes this editor can read.`);
      return 'not opened: no boxes';
    }
    Editor.change((doc) => {
      doc.boxes.push(...read.boxes.map((b) => ({ ...b, id: Scene.newId() })));
    });
    Editor.select([]);
    const n = read.boxes.length;
    const left = read.skipped ? ` (${read.skipped} other ${read.skipped === 1 ? 'object was' : 'objects were'} left out)` : '';
    UI.status(`Imported ${n} ${n === 1 ? 'box' : 'boxes'} from “${name}”${left}.`);
    return 'imported';
  }

  const api = {
    saveText,
    markSaved,
    openFile,
    openCancelled: () => UI.status('Nothing was opened.'),
    identity: () => Editor.identity(),
    menuModel: () => Commands.menuModel(),
    state,
    run: (name) => Commands.run(name),
    typing: () => UI.typing(),
    undo: () => Commands.run('Undo'),
    redo: () => Commands.run('Redo'),
    deleteSelected: () => Commands.run('Delete'),
    selectAll: () => Commands.run('SelectAllBoxes'),
    deselect: () => Commands.run('Deselect'),
    openHelp: () => Commands.run('EditorHelp'),
    downloadStarted: () => Downloads.started(),
    // Optional members, which hosts without them never call.
    downloadFinished: (info) => Downloads.finished(info),
    filed: (info) => !!(info && typeof info === 'object' && Editor.filed(info.file, info.serial, info.load)),
    discardChanges: () => Editor.discardChanges(),
  };

  // The host looks for this object before it calls anything, so it must exist before the
  // first state report boots the host side.
  function start() {
    Object.defineProperty(window, 'quenvaleHost', { value: Object.freeze(api), enumerable: true });
    Editor.onChange(report);
    report(); // the first report says restoring: true
    Editor.restore();
  }

  // Asks the host to save the document (the host asks for the text and picks the file).
  async function save() {
    const ok = await Native.call('save');
    if (ok !== true) UI.status('The scene was not saved.');
  }

  // Asks the host for its open dialog; the host answers through openFile or openCancelled.
  const openPanel = () => Native.call('openPanel');

  return { start, state, openFile, save, openPanel };
})();
