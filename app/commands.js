// The editor's commands: one table that gives each command its label, what it does and when
// it is available, and the menu model built from it. The desktop host turns the model into
// its native menu bar; without the host the page shows the same model as its own menus.
'use strict';

const Commands = (() => {
  const hasSelection = () => Editor.selection.size > 0;
  const hasBoxes = () => Editor.doc.boxes.length > 0;

  // Copied boxes. The editor keeps its own clipboard: there is one window, and reaching the
  // system clipboard from a menu command (without a key press) is not allowed everywhere.
  let clipboard = [];
  const copy = () => (clipboard = structuredClone(Editor.selectedBoxes()));

  // Adds copies of boxes, moved a little so they do not hide the originals, and selects them.
  function insertCopies(boxes, offset = 20) {
    if (!boxes.length) return;
    const copies = boxes.map((b) => ({ ...b, id: Scene.newId(), x: b.x + offset, y: b.y + offset }));
    Editor.change((doc) => {
      doc.boxes.push(...copies);
    });
    Editor.select(copies.map((b) => b.id));
  }

  function deleteSelected() {
    if (!hasSelection()) return;
    Editor.change((doc) => {
      doc.boxes = doc.boxes.filter((b) => !Editor.selection.has(b.id));
    });
  }

  function addBox() {
    // New boxes fill a loose grid of five columns, so a few quick additions stay apart.
    const n = Editor.doc.boxes.length + 1;
    insertBox(Scene.makeBox(n, 60 + ((n - 1) % 5) * 180, 100 + (Math.floor((n - 1) / 5) % 4) * 150));
  }

  // A box whose front face is centred on a point of the canvas (where the user double-clicked).
  function addBoxAt(x, y) {
    const n = Editor.doc.boxes.length + 1;
    const box = Scene.makeBox(n, 0, 0);
    const snap = (v) => (Settings.snapToGrid ? Math.round(v / Settings.GRID) * Settings.GRID : v);
    box.x = Scene.clampPos(snap(x - box.w / 2));
    box.y = Scene.clampPos(snap(y - box.h / 2));
    insertBox(box);
  }

  function insertBox(box) {
    Editor.change((doc) => {
      doc.boxes.push(box);
    });
    Editor.select([box.id]);
  }

  // Whether the desktop host found Vesker. Asked at start and whenever the window comes back to
  // the front, since the user may have installed it meanwhile; without the host there is none.
  let vesker = false;
  async function lookForVesker() {
    const found = (await Native.call('veskerInstalled')) === true;
    if (found === vesker) return;
    vesker = found;
    Editor.notify('command');
  }

  function selectLargest() {
    const volume = (b) => b.w * b.h * b.d;
    const largest = Editor.doc.boxes.reduce((best, b) => (!best || volume(b) > volume(best) ? b : best), null);
    if (largest) Editor.select([largest.id]);
  }

  function resetLook() {
    const ids = new Set(Editor.selection);
    Editor.change((doc) => {
      doc.boxes.forEach((b, i) => {
        if (!ids.has(b.id)) return;
        Object.assign(b, { w: 120, h: 80, d: 60, color: Scene.PALETTE[i % Scene.PALETTE.length] });
      });
    });
  }

  // Every command: label, action, and (optionally) when it is enabled. The names are what the
  // menus and the host use; "New", "Save" and "VeskerApp" carry the host's keyboard chords.
  const table = {
    New: { label: 'New Scene', run: () => Editor.replace(Scene.emptyDocument()) },
    Open: { label: 'Open…', run: () => UI.openFile() },
    Save: { label: 'Export Scene…', run: () => Downloads.sceneExport() },
    SavePicture: { label: 'Save Picture…', run: () => Downloads.picture() },
    ExportBundle: { label: 'Export OBJ Bundle…', run: () => Downloads.bundle(), enabled: hasBoxes },
    VeskerApp: { label: 'Send to Vesker', run: () => Downloads.sendToVesker(), enabled: () => vesker && hasBoxes() },
    RestoreAside: {
      label: 'Restore Put-Aside Scene',
      run: () => Editor.restoreAside(),
      enabled: () => Editor.hasAside(),
    },
    Undo: { label: 'Undo', run: () => Editor.undo(), enabled: () => Editor.canUndo },
    Redo: { label: 'Redo', run: () => Editor.redo(), enabled: () => Editor.canRedo },
    Cut: { label: 'Cut', run: () => (copy(), deleteSelected()), enabled: hasSelection },
    Copy: { label: 'Copy', run: copy, enabled: hasSelection },
    Paste: { label: 'Paste', run: () => insertCopies(clipboard), enabled: () => clipboard.length > 0 },
    Duplicate: { label: 'Duplicate', run: () => insertCopies(Editor.selectedBoxes()), enabled: hasSelection },
    Delete: { label: 'Delete', run: deleteSelected, enabled: hasSelection },
    SelectAllBoxes: {
      label: 'Select All Boxes',
      run: () => Editor.select(Editor.doc.boxes.map((b) => b.id)),
      enabled: hasBoxes,
    },
    Deselect: { label: 'Deselect All', run: () => Editor.select([]), enabled: hasSelection },
    InvertSelection: {
      label: 'Invert Selection',
      run: () => Editor.select(Editor.doc.boxes.filter((b) => !Editor.selection.has(b.id)).map((b) => b.id)),
      enabled: hasBoxes,
    },
    SelectLargest: { label: 'Select Largest', run: selectLargest, enabled: hasBoxes },
    ShowGrid: { label: 'Show Grid', run: () => Settings.toggle('showGrid'), checked: () => Settings.showGrid },
    SnapToGrid: { label: 'Snap to Grid', run: () => Settings.toggle('snapToGrid'), checked: () => Settings.snapToGrid },
    AddBox: { label: 'Add Box', run: addBox },
    Rename: { label: 'Rename Box…', run: () => UI.startRename(), enabled: () => Editor.selection.size === 1 },
    ResetLook: { label: 'Reset Sizes & Colours', run: resetLook, enabled: hasSelection },
    Settings: { label: 'Settings…', run: () => UI.openSettings() },
    'Switch Appearance': { label: 'Switch Appearance', run: () => Settings.switchAppearance() },
    EditorHelp: { label: 'Editor Help', run: () => UI.openHelp() },
    AboutSample: { label: 'About This Sample', run: () => UI.openAbout() },
  };

  const item = (cmd) => ({ cmd, label: table[cmd].label });
  const menu = (title, sections) => ({ title, sections: sections.map((s) => s.map(item)) });

  // The model is fixed: the host builds its menu bar from it once and only asks again when
  // its own menus change, so labels must not depend on the document. The Help menu is not in
  // `order`: the host has a Help menu of its own, whose first item opens the editor's help
  // (openHelp). Only the page's own menus, without the host, show it.
  const model = {
    menus: [
      menu('File', [['New', 'Open'], ['Save', 'SavePicture', 'ExportBundle'], ['VeskerApp'], ['RestoreAside']]),
      menu('Edit', [['Undo', 'Redo'], ['Cut', 'Copy', 'Paste'], ['Duplicate', 'Delete']]),
      menu('Select', [['SelectAllBoxes', 'InvertSelection', 'Deselect'], ['SelectLargest']]),
      menu('View', [['ShowGrid', 'SnapToGrid']]),
      menu('Tools', [['AddBox', 'Duplicate', 'Rename'], ['ResetLook']]),
      menu('Help', [['EditorHelp', 'AboutSample']]),
    ],
    order: ['File', 'Edit', 'Select', 'View', 'Tools'],
    unplaced: ['Switch Appearance'],
    settings: 'Settings',
  };

  const menuModel = () => structuredClone(model);

  function enabled() {
    const out = {};
    for (const [cmd, c] of Object.entries(table)) out[cmd] = c.enabled ? !!c.enabled() : true;
    return out;
  }

  function checked() {
    const out = {};
    for (const [cmd, c] of Object.entries(table)) if (c.checked) out[cmd] = !!c.checked();
    return out;
  }

  // Runs a command by name. A disabled or unknown command does nothing: the host may call
  // with a chord or a stale menu after the state has changed.
  function run(name) {
    const c = Object.prototype.hasOwnProperty.call(table, name) ? table[name] : null;
    if (!c || (c.enabled && !c.enabled())) return;
    // Some commands finish later (downloads, the clipboard); their failures are shown rather
    // than left as unhandled rejections.
    const pending = c.run();
    if (pending && typeof pending.catch === 'function') {
      const what = c.label.replace('…', '');
      pending.catch((e) => UI.message(`${what} did not work: ${e && e.message ? e.message : e}.`));
    }
    // Commands that change only what the table reports (the put-aside scene) still need a
    // fresh state report.
    Editor.notify('command');
  }

  return { menuModel, enabled, checked, run, addBoxAt, lookForVesker };
})();
