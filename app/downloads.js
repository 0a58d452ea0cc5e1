// Everything the editor saves besides the document itself leaves the page as an ordinary
// download: a link with a `download` name and a blob address. Under the desktop host some
// downloads are announced first, which lets the host put a batch of files into one folder
// after a single question, or hand a send to Vesker.
'use strict';

const Downloads = (() => {
  // The host tells the page when each download has started (its destination was chosen, or
  // the download was refused). A batch waits for that before starting the next file, so the
  // host has heard the user's folder choice before the second file arrives.
  const waiters = [];

  function started() {
    const next = waiters.shift();
    if (next) next();
    else UI.status('Download started.');
  }

  // The host tells the page how each download ended (hosts that do not never call this): the
  // status line says whether the file is there. A send to Vesker has its own words.
  function finished(info) {
    const i = info && typeof info === 'object' ? info : {};
    const name = typeof i.name === 'string' && i.name ? i.name : 'the file';
    if (/^send-\d+\.vesker$/.test(name)) {
      // The send is over: the status line no longer says it is under way.
      if (i.ok === true) UI.clearStatus(name);
      else UI.status('The boxes could not be sent to Vesker.');
      return;
    }
    if (i.ok === true) UI.status(`Saved “${name}”.`);
    else if (i.cancelled === true) UI.status('Nothing was saved.');
    else UI.status(`“${name}” could not be saved.`);
  }

  function whenStarted() {
    if (!Native.present) return Promise.resolve();
    return new Promise((resolve) => waiters.push(resolve));
  }

  function download(name, blob) {
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
    // The engine reads the blob after the click returns, possibly only once the user has
    // chosen where the file goes; the address is released well after that.
    setTimeout(() => URL.revokeObjectURL(url), 120000);
  }

  // A file name made from the document's name. It keeps only letters, digits, "-" and "_"
  // (blanks become "_", which model files need when they name each other), so the host's own
  // clean-up of download names leaves it exactly as announced.
  function baseName() {
    const clean = Array.from(Editor.suggested().trim().replace(/\s+/g, '_'))
      .filter((c) => /[\p{L}\p{N}_-]/u.test(c))
      .join('')
      .slice(0, 60);
    if (!clean) return 'scene';
    // Device names such as CON or LPT1 cannot be file names on Windows.
    return /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i.test(clean) ? clean + '-scene' : clean;
  }

  const jsonBlob = (value) => new Blob([JSON.stringify(value, null, 2) + '\n'], { type: 'application/json' });

  // Announces a single download with the title its Save dialog should carry, so the user sees
  // what is being saved (the host decides where it goes).
  const announce = (name, title) => Native.call('expectDownload', { name, title });

  async function sceneExport() {
    const doc = Editor.doc;
    const name = baseName() + '.json';
    await announce(name, 'Export Scene');
    download(name, jsonBlob({ title: doc.title, boxes: doc.boxes }));
  }

  function pictureBlob() {
    return new Promise((resolve, reject) => {
      UI.canvas().toBlob((b) => (b ? resolve(b) : reject(new Error('the picture could not be made'))), 'image/png');
    });
  }

  async function picture() {
    try {
      const blob = await pictureBlob();
      const name = baseName() + '.png';
      await announce(name, 'Save Picture');
      download(name, blob);
    } catch (e) {
      UI.message(e.message + '.');
    }
  }

  // The scene as a Wavefront OBJ model and its material library. The editor's floor plane is
  // x/y with height d upwards; OBJ has y up, so floor y becomes z. A hundred editor units make
  // one model unit.
  function objFiles(base) {
    const k = 0.01;
    const obj = [`# ${Editor.suggested() || 'Scene'}`, `mtllib ${base}.mtl`];
    const mtl = [];
    const materials = new Map();
    let v = 0;
    for (const b of Editor.doc.boxes) {
      if (!materials.has(b.color)) {
        const m = 'colour' + materials.size;
        materials.set(b.color, m);
        const n = parseInt(b.color.slice(1), 16);
        const rgb = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((c) => (c / 255).toFixed(4));
        mtl.push(`newmtl ${m}`, `Kd ${rgb.join(' ')}`, '');
      }
      // The comment keeps what the model format has no place for, so the editor reads its own
      // export back as it was (Scene.parseObj).
      obj.push(`o ${b.name.replace(/\s+/g, '_') || 'box'}`, `# color ${b.color}`, `usemtl ${materials.get(b.color)}`);
      for (const [x, y, z] of [
        [b.x, 0, b.y], [b.x + b.w, 0, b.y], [b.x + b.w, 0, b.y + b.h], [b.x, 0, b.y + b.h],
        [b.x, b.d, b.y], [b.x + b.w, b.d, b.y], [b.x + b.w, b.d, b.y + b.h], [b.x, b.d, b.y + b.h],
      ]) {
        obj.push(`v ${(x * k).toFixed(4)} ${(y * k).toFixed(4)} ${(z * k).toFixed(4)}`);
      }
      for (const f of [[1, 2, 3, 4], [8, 7, 6, 5], [1, 5, 6, 2], [2, 6, 7, 3], [3, 7, 8, 4], [4, 8, 5, 1]]) {
        obj.push('f ' + f.map((i) => i + v).join(' '));
      }
      v += 8;
    }
    return { obj: obj.join('\n') + '\n', mtl: mtl.join('\n') };
  }

  // Three files that belong together. Each is announced with the same batch id right before
  // its download; the host asks where to put the first and puts the others beside it.
  async function bundle() {
    const base = baseName();
    let png;
    try {
      png = await pictureBlob();
    } catch (e) {
      UI.message(e.message + '.');
      return;
    }
    const { obj, mtl } = objFiles(base);
    const files = [
      [base + '.obj', new Blob([obj], { type: 'text/plain' })],
      [base + '.mtl', new Blob([mtl], { type: 'text/plain' })],
      [base + '-preview.png', png],
    ];
    const batch = Scene.newId();
    for (const [name, blob] of files) {
      await Native.call('expectDownload', { name, batch, title: 'Export OBJ Bundle' });
      const done = whenStarted();
      download(name, blob);
      await done;
    }
  }

  // Sequence numbers of sends count up from 1 for each link folder, across sessions.
  function nextSeq(linkId) {
    const key = 'quenvale.sendSeq.' + linkId;
    let last = 0;
    try {
      last = parseInt(localStorage.getItem(key) || '0', 10) || 0;
      localStorage.setItem(key, String(last + 1));
    } catch (_) {
      // Without storage the count restarts each session; the host then replaces older sends.
    }
    return last + 1;
  }

  // Sends the selection (or the whole scene when nothing is selected) to Vesker. The
  // document's own id names the link folder, so every send of one document goes to the same
  // place and the host can clear out older ones.
  async function sendToVesker() {
    if (!Native.present) {
      UI.message('Sending to Vesker needs the Quenvale desktop program.');
      return;
    }
    if ((await Native.call('veskerInstalled')) !== true) {
      UI.message('Vesker is not installed on this computer.');
      return;
    }
    const chosen = Editor.selectedBoxes();
    const boxes = chosen.length ? chosen : Editor.doc.boxes;
    if (!boxes.length) {
      UI.message('There is nothing to send: the scene has no boxes.');
      return;
    }
    const linkId = Editor.doc.id;
    const seq = nextSeq(linkId);
    const name = `send-${seq}.vesker`;
    const docName = Editor.suggested() || 'Quenvale_project';
    await Native.call('expectDownload', {
      name,
      purpose: 'vesker-link',
      link: { linkId, seq, ids: boxes.map((b) => b.id), scope: chosen.length ? 'some' : 'all', docName },
    });
    const done = whenStarted();
    download(name, jsonBlob({ format: 'quenvale-vesker-model', version: 1, docName, boxes }));
    await done;
    UI.status(`Sending ${boxes.length} ${boxes.length === 1 ? 'box' : 'boxes'} to Vesker.`, name);
  }

  // The document as a file, for the browser without the host (which saves documents itself).
  function documentFile() {
    const text = Scene.documentText(Editor.doc, Scene.thumbnail(Editor.doc, UI.colors()));
    download(baseName() + '.quenvale', new Blob([text], { type: 'application/json' }));
  }

  return { started, finished, sceneExport, picture, bundle, sendToVesker, documentFile, objFiles };
})();
