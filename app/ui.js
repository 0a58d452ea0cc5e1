// The editor's screen: the canvas and its mouse handling, the inspector, the toolbar, the
// page's own menus (shown only without the desktop host, which has a native menu bar), the
// dialogs, and the status line. This file also starts everything, last.
'use strict';

const UI = (() => {
  const $ = (id) => document.getElementById(id);
  const canvas = $('scene');
  const ctx = canvas.getContext('2d');

  // ---- Status and messages -------------------------------------------------------------

  // The status line tells of the document shown: a different document clears it. What it
  // says of something under way, `until` names, so that the end of it can clear the line
  // (clearStatus) and nothing else's.
  const line = { text: '', serial: null, until: null };
  function status(text, until = null) {
    Object.assign(line, { text, serial: Editor.serial, until });
    $('status').textContent = text;
  }

  function clearStatus(until) {
    if (until === undefined || line.until === until) status('');
  }

  // A message stays until the user dismisses it: it reports something that went wrong, or
  // work put aside, which a restore can make untrue (`about` names what it is about).
  let messageAbout = null;
  function message(text, about = null) {
    messageAbout = about;
    $('message-text').textContent = text;
    $('message').hidden = false;
  }

  function withdrawMessage(about) {
    if (messageAbout === about) $('message').hidden = true;
  }

  // ---- Typing --------------------------------------------------------------------------

  const TEXT_INPUTS = new Set(['text', 'search', 'number', 'email', 'url', 'tel', 'password']);

  // True while a text field has the keyboard. The host then sends undo, cut, copy, paste and
  // select-all to the field instead of the scene, and so does the page's own keyboard handling.
  function typing() {
    const el = document.activeElement;
    if (!el) return false;
    if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
    return el.tagName === 'INPUT' && TEXT_INPUTS.has(el.type);
  }

  // ---- Drawing -------------------------------------------------------------------------

  function colors() {
    const css = getComputedStyle(document.documentElement);
    const v = (name) => css.getPropertyValue(name).trim();
    return {
      background: v('--canvas'),
      grid: v('--grid'),
      edge: v('--edge'),
      accent: v('--accent'),
      label: v('--label'),
    };
  }

  // While boxes are dragged they are drawn moved by this offset; the document changes only
  // when the drag ends, as one undoable step.
  let drag = null;

  function snapped(value) {
    return Settings.snapToGrid ? Math.round(value / Settings.GRID) * Settings.GRID : value;
  }

  function draw() {
    const area = $('canvas-area');
    let doc = Editor.doc;
    if (drag && drag.moved) {
      doc = { ...doc, boxes: doc.boxes.map((b) => (drag.start.has(b.id) ? { ...b, ...dragged(b, drag) } : b)) };
    }
    // The canvas grows to hold every box, and the area around it scrolls.
    let width = area.clientWidth;
    let height = area.clientHeight;
    for (const b of doc.boxes) {
      for (const [x, y] of Scene.outline(b)) {
        width = Math.max(width, x + 40);
        height = Math.max(height, y + 40);
      }
    }
    const dpr = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(width * dpr) || canvas.height !== Math.round(height * dpr)) {
      canvas.width = Math.round(width * dpr);
      canvas.height = Math.round(height * dpr);
      canvas.style.width = width + 'px';
      canvas.style.height = height + 'px';
    }
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const grid = Settings.showGrid ? Settings.GRID : 0;
    Scene.draw(ctx, doc, { colors: colors(), width, height, grid, selected: Editor.selection });
  }

  let frame = 0;
  function redraw() {
    if (!frame) frame = requestAnimationFrame(() => ((frame = 0), draw()));
  }

  // ---- Mouse ---------------------------------------------------------------------------

  function point(e) {
    const r = canvas.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top];
  }

  // Where a dragged box lands: its position when the drag began, moved by the offset.
  function dragged(b, d) {
    const o = d.start.get(b.id);
    return { x: Scene.clampPos(snapped(o.x + d.dx)), y: Scene.clampPos(snapped(o.y + d.dy)) };
  }

  canvas.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    canvas.focus();
    const [x, y] = point(e);
    const hit = Scene.hitTest(Editor.doc, x, y);
    if (!hit) {
      if (!e.shiftKey) Editor.select([]);
      return;
    }
    if (e.shiftKey) {
      Editor.select([hit.id], 'toggle');
      return;
    }
    if (!Editor.selection.has(hit.id)) Editor.select([hit.id]);
    const start = new Map(Editor.selectedBoxes().map((b) => [b.id, { x: b.x, y: b.y }]));
    drag = { x, y, dx: 0, dy: 0, moved: false, start };
    try {
      canvas.setPointerCapture(e.pointerId);
    } catch (_) {
      // A pointer that is already gone cannot be captured; the drag then ends at the canvas edge.
    }
  });

  canvas.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const [x, y] = point(e);
    drag.dx = x - drag.x;
    drag.dy = y - drag.y;
    // A few pixels of jitter while clicking is not a move.
    if (Math.abs(drag.dx) + Math.abs(drag.dy) > 3) drag.moved = true;
    if (drag.moved) redraw();
  });

  function endDrag() {
    if (!drag) return;
    const d = drag;
    drag = null;
    if (!d.moved) return;
    Editor.change((doc) => {
      for (const b of doc.boxes) if (d.start.has(b.id)) Object.assign(b, dragged(b, d));
    });
  }
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', () => ((drag = null), redraw()));

  canvas.addEventListener('dblclick', (e) => {
    const [x, y] = point(e);
    if (Scene.hitTest(Editor.doc, x, y)) startRename();
    else Commands.addBoxAt(x, y);
  });

  // ---- Keyboard ------------------------------------------------------------------------

  function nudge(dx, dy) {
    if (!Editor.selection.size) return;
    Editor.change((doc) => {
      for (const b of doc.boxes) {
        if (!Editor.selection.has(b.id)) continue;
        b.x = Scene.clampPos(b.x + dx);
        b.y = Scene.clampPos(b.y + dy);
      }
    });
  }

  // Keys the page handles itself. Under the host, the chords the host owns (Ctrl+S, Ctrl+O,
  // F1 and the others on its menus) never arrive here; in a plain browser they do, and the
  // page gives them the nearest meaning it can.
  window.addEventListener('keydown', (e) => {
    const ctrl = e.ctrlKey || e.metaKey;
    if (typing()) {
      // The engine keeps an undo history for each text field but binds no keys to it here:
      // the usual chords reach it through the editing commands.
      const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      const command = ctrl && k === 'z' ? (e.shiftKey ? 'redo' : 'undo') : ctrl && k === 'y' ? 'redo' : null;
      if (command) {
        document.execCommand(command);
        e.preventDefault();
      }
      return;
    }
    if (document.querySelector('dialog[open]')) return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const step = e.shiftKey ? Settings.GRID : 1;
    const keys = {
      Delete: 'Delete',
      Backspace: 'Delete',
      Escape: 'Deselect',
      F2: 'Rename',
      F1: 'EditorHelp',
      'ctrl+z': 'Undo',
      'ctrl+shift+z': 'Redo',
      'ctrl+y': 'Redo',
      'ctrl+a': 'SelectAllBoxes',
      'ctrl+shift+a': 'Deselect',
      'ctrl+d': 'Duplicate',
      'ctrl+x': 'Cut',
      'ctrl+c': 'Copy',
      'ctrl+v': 'Paste',
      'ctrl+o': 'Open',
    };
    const chord = (ctrl ? 'ctrl+' : '') + (ctrl && e.shiftKey ? 'shift+' : '') + key;
    const arrows = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    if (keys[chord]) Commands.run(keys[chord]);
    else if (chord === 'ctrl+s') save();
    else if (!ctrl && arrows[key]) nudge(...arrows[key]);
    else return;
    e.preventDefault();
  });

  // ---- Inspector -----------------------------------------------------------------------

  const titleField = $('scene-title');
  const nameField = $('box-name');
  const colorField = $('box-color');

  // A field commits when it loses the keyboard or on Enter, as one undoable step; Escape puts
  // the stored value back.
  function bindField(field, read, write) {
    field.addEventListener('change', () => {
      const value = field.value;
      if (value !== read()) Editor.change((doc) => write(doc, value));
    });
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') field.blur();
      if (e.key === 'Escape') {
        field.value = read();
        field.blur();
      }
    });
  }

  const single = () => (Editor.selection.size === 1 ? Editor.selectedBoxes()[0] : null);
  bindField(titleField, () => Editor.doc.title, (doc, v) => void (doc.title = v.slice(0, 80)));

  // The name being typed belongs to the box that was selected when typing began, even if
  // the selection changes before the field commits (the host can deselect meanwhile).
  let renaming = null;
  nameField.addEventListener('focus', () => (renaming = single() ? single().id : null));
  nameField.addEventListener('blur', () => updateInspector());
  const renamed = () => Editor.doc.boxes.find((b) => b.id === renaming);
  bindField(nameField, () => (renamed() ? renamed().name : ''), (doc, v) => {
    const b = doc.boxes.find((x) => x.id === renaming);
    if (!b) return false;
    b.name = v.slice(0, 80);
  });
  colorField.addEventListener('change', () => {
    const box = single();
    if (!box || colorField.value === box.color) return;
    Editor.change((doc) => void (doc.boxes.find((x) => x.id === box.id).color = colorField.value));
  });

  function updateInspector() {
    if (document.activeElement !== titleField) titleField.value = Editor.doc.title;
    // An untitled scene goes by its file's name, as the window's title says.
    titleField.placeholder = Editor.fileStem() || 'Untitled';
    const box = single();
    colorField.disabled = !box;
    // A field being typed in is left alone: disabling it would drop what the user typed.
    if (document.activeElement !== nameField) {
      nameField.disabled = !box;
      nameField.value = box ? box.name : '';
    }
    colorField.value = box ? box.color : '#808080';
    const n = Editor.selection.size;
    $('selection-info').textContent = n > 1 ? `${n} boxes selected` : n ? '' : 'Nothing selected';
  }

  function startRename() {
    if (!single()) return;
    updateInspector(); // the selection may be newer than the inspector, whose field is then disabled
    nameField.focus();
    nameField.select();
  }

  // ---- Toolbar, page menus and dialogs -------------------------------------------------

  function openFile() {
    if (Native.present) Host.openPanel();
    else $('file-input').click();
  }

  $('file-input').addEventListener('change', async (e) => {
    const file = e.target.files[0];
    e.target.value = '';
    if (file) await Host.openFile(file, { fromPanel: true });
  });

  // Saving the document: the host writes files itself; a plain browser can only download.
  function save() {
    if (Native.present) Host.save();
    else Downloads.documentFile();
  }

  for (const button of document.querySelectorAll('#toolbar [data-cmd]')) {
    button.addEventListener('click', () => Commands.run(button.dataset.cmd));
  }
  $('open-button').addEventListener('click', openFile);
  $('save-button').addEventListener('click', save);
  $('message-close').addEventListener('click', () => ($('message').hidden = true));

  function updateToolbar() {
    const enabled = Commands.enabled();
    for (const button of document.querySelectorAll('#toolbar [data-cmd]')) {
      button.disabled = enabled[button.dataset.cmd] === false;
    }
  }

  // The page's own menus, built from the same model the host uses. Shown only in a plain
  // browser; under the host the native menu bar takes their place.
  function buildPageMenus() {
    const bar = $('menubar');
    const model = Commands.menuModel();
    const byTitle = new Map(model.menus.map((m) => [m.title, m.sections]));
    // Without the host there is no Help menu of the host's to hold the editor's help.
    for (const title of [...model.order, 'Help']) {
      const sections = byTitle.get(title).map((s) => s.slice());
      // Like the host, Tools ends with the unplaced commands and the settings command.
      if (title === 'Tools') {
        sections.push(model.unplaced.map((cmd) => ({ cmd, label: cmd })));
        sections.push([{ cmd: model.settings, label: 'Settings…' }]);
      }
      const menu = document.createElement('div');
      menu.className = 'menu';
      const head = document.createElement('button');
      head.textContent = title;
      const list = document.createElement('div');
      list.className = 'menu-list';
      list.hidden = true;
      sections.filter((section) => section.length).forEach((section, i) => {
        if (i) list.appendChild(document.createElement('hr'));
        for (const { cmd, label } of section) {
          const item = document.createElement('button');
          item.dataset.cmd = cmd;
          item.textContent = label;
          item.addEventListener('click', () => {
            list.hidden = true;
            Commands.run(cmd);
          });
          list.appendChild(item);
        }
      });
      head.addEventListener('click', () => {
        const open = list.hidden;
        for (const other of bar.querySelectorAll('.menu-list')) other.hidden = true;
        if (!open) return;
        const enabled = Commands.enabled();
        const checked = Commands.checked();
        for (const item of list.querySelectorAll('button')) {
          item.disabled = enabled[item.dataset.cmd] === false;
          item.classList.toggle('checked', checked[item.dataset.cmd] === true);
        }
        list.hidden = false;
      });
      menu.append(head, list);
      bar.appendChild(menu);
    }
    document.addEventListener('pointerdown', (e) => {
      if (!bar.contains(e.target)) for (const l of bar.querySelectorAll('.menu-list')) l.hidden = true;
    });
    bar.hidden = false;
  }

  function openSettings() {
    for (const radio of document.querySelectorAll('input[name=appearance]')) {
      radio.checked = radio.value === Settings.appearancePref;
    }
    show('settings');
  }

  // Opening a dialog that is already open would throw; the host may ask twice (F1 twice).
  function show(id) {
    if (!$(id).open) $(id).showModal();
  }
  for (const radio of document.querySelectorAll('input[name=appearance]')) {
    radio.addEventListener('change', () => Settings.setAppearancePref(radio.value));
  }

  function openAbout() {
    const native = window.quenvaleNative;
    const host = Native.present
      ? `Running in Quenvale ${native.version} on ${native.platform}.`
      : 'Running in a web browser, without the desktop host.';
    $('about-text').textContent = `Sample editor ${APP_VERSION}. ${host}`;
    show('about');
  }

  for (const close of document.querySelectorAll('dialog .close')) {
    close.addEventListener('click', () => close.closest('dialog').close());
  }

  // ---- Start-up ------------------------------------------------------------------------

  // The empty canvas says how to begin.
  function updateHint() {
    $('hint').hidden = Editor.doc.boxes.length > 0;
  }

  Editor.onChange((kinds) => {
    redraw();
    updateHint();
    updateInspector();
    updateToolbar();
    if (kinds.has('storage-failed')) message('This browser does not let the editor keep your work for the next start.');
    if (kinds.has('identity') && line.text && line.serial !== Editor.serial) clearStatus();
    if (kinds.has('put-aside')) {
      const others = Editor.asideCount() - 1;
      const also = others > 0 ? ` with ${others} other ${others === 1 ? 'scene' : 'scenes'}` : '';
      message(
        `The previous scene had unsaved changes. It was put aside${also}: File › Restore Put-Aside Scene brings back one at a time.`,
        'put-aside',
      );
    } else if (kinds.has('restored')) {
      withdrawMessage('put-aside');
    }
    if (kinds.has('restored')) {
      const left = Editor.asideCount();
      const name = Editor.fileName || Editor.suggested();
      const more = left ? ` ${left} more ${left === 1 ? 'scene is' : 'scenes are'} put aside.` : '';
      status(`Brought back “${name}”.${more}`);
    }
  });
  new ResizeObserver(redraw).observe($('canvas-area'));

  function start() {
    if (!Native.present) buildPageMenus();
    updateHint();
    updateInspector();
    updateToolbar();
    redraw();
    Host.start();
    Commands.lookForVesker();
    window.addEventListener('focus', () => Commands.lookForVesker());
  }

  return {
    status,
    clearStatus,
    message,
    typing,
    colors,
    canvas: () => canvas,
    startRename,
    openFile,
    openSettings,
    openHelp: () => show('help'),
    openAbout,
    start,
  };
})();

UI.start();
