// The editing session: the current document, its identity as the host sees it, the
// selection, undo and redo, and the copy of the work kept in local storage for the next start.
//
// Every change goes through this object. Listeners hear about changes once per task (the
// notifications are gathered in a microtask), so a command that touches several things causes
// one redraw and one state report, not several.
'use strict';

const Editor = (() => {
  const WORK_KEY = 'quenvale.work.v1';
  const ASIDE_KEY = 'quenvale.aside.v1';
  const HISTORY_LIMIT = 200;

  // The serial names "which document" for the host: it changes when a different document is
  // started (new, open, restore), never on edits. The load token changes with every load, so
  // even a reloaded page whose serial counter started again cannot be taken for the old one.
  let nextSerial = 1;

  const s = {
    doc: Scene.emptyDocument(),
    serial: nextSerial++,
    load: Scene.newId(),
    tag: null,
    // The token under which the host knows the document's file, and the file's name; null for a
    // scene that was never saved or opened from a file.
    file: null,
    fileName: null,
    restoring: true,
    // Versions number the states of the document; `savedVersion` is the one on disk (or just
    // loaded). Undoing back to it makes the document unedited again.
    version: 0,
    savedVersion: 0,
    undo: [],
    redo: [],
    selection: new Set(),
    // What saveText last handed out, so that markSaved can confirm exactly that state.
    offered: null,
    // Set once the user chose not to keep the changes (the host's Don't Save): nothing is kept
    // for the next start from then on.
    discarded: false,
  };
  let versionCounter = 0;

  const listeners = [];
  let pending = null;

  function notify(kind) {
    if (!pending) {
      pending = new Set();
      queueMicrotask(() => {
        const kinds = pending;
        pending = null;
        for (const fn of listeners) {
          // One failing listener must not keep the others (the state report among them) from
          // hearing of the change; its error is raised again on its own.
          try {
            fn(kinds);
          } catch (e) {
            queueMicrotask(() => {
              throw e;
            });
          }
        }
      });
    }
    pending.add(kind);
  }

  function onChange(fn) {
    listeners.push(fn);
  }

  const clone = (doc) => structuredClone(doc);

  // Applies one user change as an undoable step. `mutate` receives a copy of the document and
  // edits it in place; a mutation that returns false changes nothing and records no step.
  function change(mutate) {
    const next = clone(s.doc);
    if (mutate(next) === false) return false;
    s.undo.push({ doc: s.doc, version: s.version });
    if (s.undo.length > HISTORY_LIMIT) s.undo.shift();
    s.redo = [];
    s.doc = next;
    s.version = ++versionCounter;
    dropMissingFromSelection();
    notify('doc');
    return true;
  }

  function step(from, to) {
    const entry = from.pop();
    if (!entry) return false;
    to.push({ doc: s.doc, version: s.version });
    s.doc = entry.doc;
    s.version = entry.version;
    dropMissingFromSelection();
    notify('doc');
    return true;
  }

  const undo = () => step(s.undo, s.redo);
  const redo = () => step(s.redo, s.undo);

  function dropMissingFromSelection() {
    const ids = new Set(s.doc.boxes.map((b) => b.id));
    for (const id of [...s.selection]) if (!ids.has(id)) s.selection.delete(id);
  }

  // Starts a different document. An edited document that is being replaced is put aside in
  // local storage first, so that opening a file over unsaved work loses nothing; the host
  // does not ask before it opens. Every scene put aside is kept until it is restored: it joins
  // the line of put-aside scenes as the newest (restoreAside puts it last instead).
  function replace(doc, { tag = null, edited = false, file = null, fileName = null, asideDone = false } = {}) {
    if (!asideDone && needsPuttingAside() && putAside()) notify('put-aside');
    s.doc = doc;
    s.serial = nextSerial++;
    s.load = Scene.newId();
    s.tag = tag;
    s.file = file;
    s.fileName = fileName;
    s.undo = [];
    s.redo = [];
    s.selection.clear();
    s.offered = null;
    s.version = ++versionCounter;
    s.savedVersion = edited ? -1 : s.version;
    notify('doc');
    notify('identity');
  }

  function isEdited() {
    return s.version !== s.savedVersion;
  }

  function select(ids, mode = 'replace') {
    if (mode === 'replace') s.selection.clear();
    for (const id of ids) {
      if (mode === 'toggle' && s.selection.has(id)) s.selection.delete(id);
      else s.selection.add(id);
    }
    notify('selection');
  }

  const selectedBoxes = () => s.doc.boxes.filter((b) => s.selection.has(b.id));

  // The document's name as the scene panel shows it for an unfiled scene: its title, else
  // "Untitled". The host titles the window with it (and with the file's name once the scene has
  // a file), so it never comes from the boxes.
  function suggested() {
    return s.doc.title.trim() || 'Untitled';
  }

  function fileStem() {
    if (!s.fileName) return '';
    const dot = s.fileName.lastIndexOf('.');
    return dot > 0 ? s.fileName.slice(0, dot) : s.fileName;
  }

  function identity() {
    return {
      serial: s.serial,
      load: s.load,
      restoring: s.restoring,
      suggested: suggested(),
      edited: isEdited(),
      tag: s.tag,
      file: s.file,
    };
  }

  // The host filed this document under a file and hands over a token for it. Kept with the
  // work, it lets the host file the work again when it comes back at the next start.
  function filed(file, serial, load) {
    if (typeof file !== 'string' || serial !== s.serial || load !== s.load) return false;
    s.file = file;
    notify('identity');
    return true;
  }

  // The user closed the editor without keeping the changes: the work is not brought back.
  function discardChanges() {
    s.discarded = true;
    try {
      localStorage.removeItem(WORK_KEY);
    } catch (_) {
      // Storage that cannot be reached holds nothing to bring back either.
    }
  }

  // Remembers the state whose text was handed to the host, so the confirmation marks that
  // state as saved and not whatever the user did while the save dialog was open.
  function offerForSave() {
    s.offered = { serial: s.serial, load: s.load, version: s.version };
    return s.offered;
  }

  // True only when the confirmation is for the document the page still shows (same serial
  // and same load token as the text that was written).
  function confirmSaved(serial, load, fileName) {
    const o = s.offered;
    if (!o || serial !== s.serial || load !== s.load || o.serial !== serial || o.load !== load) return false;
    s.savedVersion = o.version;
    s.offered = null;
    if (typeof fileName === 'string' && fileName) s.fileName = fileName;
    notify('identity');
    return true;
  }

  // Local storage may be missing or full; the editor still works, it just cannot bring the
  // work back next time, and says so once.
  let storageWarned = false;
  function store(key, value) {
    try {
      localStorage.setItem(key, JSON.stringify(value));
      return true;
    } catch (e) {
      if (!storageWarned) {
        storageWarned = true;
        notify('storage-failed');
      }
      return false;
    }
  }

  function keepWork() {
    if (s.discarded) return;
    store(WORK_KEY, { doc: s.doc, edited: isEdited(), file: s.file, fileName: s.fileName });
  }

  // The put-aside scenes, newest first, as stored. An earlier version of the editor kept one
  // scene on its own under the same key; it reads as a line of one.
  function storedAsides() {
    try {
      const data = JSON.parse(localStorage.getItem(ASIDE_KEY) || '[]');
      return Array.isArray(data) ? data : [data];
    } catch (_) {
      return [];
    }
  }

  function storeAsides(entries) {
    if (entries.length) return store(ASIDE_KEY, entries);
    try {
      localStorage.removeItem(ASIDE_KEY);
    } catch (_) {
      // Storage that cannot be reached holds nothing to restore either.
    }
    return true;
  }

  const needsPuttingAside = () => isEdited() && s.doc.boxes.length > 0;
  const asideEntry = () => ({ doc: s.doc, at: new Date().toISOString(), file: s.file, fileName: s.fileName });

  function putAside() {
    return storeAsides([asideEntry(), ...storedAsides()]);
  }

  // Stored work goes through the same checks as a file, so a damaged entry cannot break
  // start-up; it is simply not restored.
  function readEntry(data) {
    try {
      if (!data || !data.doc || !Array.isArray(data.doc.boxes)) return null;
      const { doc } = Scene.parseDocument(Scene.documentText(data.doc));
      const text = (v) => (typeof v === 'string' && v ? v : null);
      return { doc, edited: data.edited === true, file: text(data.file), fileName: text(data.fileName) };
    } catch (_) {
      return null;
    }
  }

  function readStored(key) {
    try {
      const raw = localStorage.getItem(key);
      return raw ? readEntry(JSON.parse(raw)) : null;
    } catch (_) {
      return null;
    }
  }

  // How many scenes are put aside (damaged entries are not counted: nothing brings them back).
  const asideCount = () => storedAsides().filter((e) => readEntry(e)).length;
  const hasAside = () => asideCount() > 0;

  // Brings back the newest put-aside scene, as a new, edited document; damaged entries on the
  // way are dropped. The scene it replaces, when edited, goes to the back of the line, so that
  // restoring again and again brings back each put-aside scene in turn. Both changes are one
  // write: when storage refuses it, nothing changes.
  function restoreAside() {
    const entries = storedAsides();
    let aside = null;
    while (entries.length && !aside) aside = readEntry(entries.shift());
    const displaced = aside && needsPuttingAside();
    if (displaced) entries.push(asideEntry());
    if (!storeAsides(entries) || !aside) return false;
    replace(aside.doc, { edited: true, file: aside.file, fileName: aside.fileName, asideDone: true });
    if (displaced) notify('put-aside');
    notify('restored');
    return true;
  }

  // Restores the work of the last session. The host holds back opening a file until this has
  // finished, which the page signals by reporting `restoring` false.
  async function restore() {
    const initial = s.serial;
    await Promise.resolve();
    const work = readStored(WORK_KEY);
    // Should a document have arrived meanwhile, it wins over the older work.
    if (work && s.serial === initial) {
      replace(work.doc, { edited: work.edited, file: work.file, fileName: work.fileName });
    }
    s.restoring = false;
    notify('identity');
  }

  // Every change of the document is kept for the next start.
  onChange((kinds) => {
    if (kinds.has('doc') || kinds.has('identity')) keepWork();
  });

  return {
    get doc() {
      return s.doc;
    },
    get selection() {
      return s.selection;
    },
    get canUndo() {
      return s.undo.length > 0;
    },
    get canRedo() {
      return s.redo.length > 0;
    },
    get serial() {
      return s.serial;
    },
    get load() {
      return s.load;
    },
    get fileName() {
      return s.fileName;
    },
    onChange,
    notify,
    change,
    undo,
    redo,
    replace,
    isEdited,
    select,
    selectedBoxes,
    suggested,
    fileStem,
    identity,
    offerForSave,
    confirmSaved,
    filed,
    discardChanges,
    hasAside,
    asideCount,
    restoreAside,
    restore,
  };
})();
