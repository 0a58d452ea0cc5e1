// The scene and its document format: plain data, reading and writing it, and drawing it.
//
// A scene is a list of boxes. Each box sits on the floor plane at (x, y) with a footprint of
// w × h and a height d; the editor draws it in a simple oblique projection so it reads as a
// solid. Nothing in this file knows about the host, the history or the DOM beyond a canvas
// 2D context, so it is also the place to look for the file format.
'use strict';

const Scene = (() => {
  const FORMAT = 'quenvale-scene';
  const FORMAT_VERSION = 1;

  // Limits that keep a hand-edited or damaged file from producing a scene nobody can see or
  // select: sizes are clamped, and positions kept inside a working area whose canvas every
  // browser engine can still allocate at twice the screen's pixel density.
  const MIN_SIZE = 8;
  const MAX_SIZE = 1000;
  const MAX_POS = 4000;
  const MAX_NAME = 80;
  const MAX_BOXES = 5000;

  const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

  const PALETTE = ['#4f8fd9', '#d9824f', '#5fb36a', '#c2577c', '#9a7bd1', '#c9b04a'];

  // The oblique projection: a unit of height moves a point this far right and up.
  const SLANT_X = 0.5;
  const SLANT_Y = 0.5;

  // A lower-case version-4 UUID. Browsers offer randomUUID only to secure pages (the host's
  // page and local files are); a page served over plain http gets the same form this way.
  function newId() {
    if (crypto.randomUUID) return crypto.randomUUID();
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  }

  function emptyDocument() {
    return { id: newId(), title: '', boxes: [] };
  }

  function makeBox(index, x, y) {
    return {
      id: newId(),
      name: 'Box ' + index,
      x,
      y,
      w: 120,
      h: 80,
      d: 60,
      color: PALETTE[(index - 1) % PALETTE.length],
    };
  }

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
  const clampPos = (v) => clamp(v, 0, MAX_POS);

  // Turns one parsed box entry into a clean box, or null when the entry cannot be used.
  // Missing sizes and colours take defaults; a box without a usable position is dropped,
  // because guessing where it was would silently move the user's work.
  function readBox(raw, seen) {
    if (!raw || typeof raw !== 'object' || !isNumber(raw.x) || !isNumber(raw.y)) return null;
    let id = typeof raw.id === 'string' && raw.id ? raw.id : newId();
    if (seen.has(id)) id = newId(); // ids must be unique: selection and sends refer to them
    seen.add(id);
    const size = (v, dflt) => (isNumber(v) ? clamp(v, MIN_SIZE, MAX_SIZE) : dflt);
    return {
      id,
      name: typeof raw.name === 'string' ? raw.name.slice(0, MAX_NAME) : 'Box',
      x: clampPos(raw.x),
      y: clampPos(raw.y),
      w: size(raw.w, 120),
      h: size(raw.h, 80),
      d: size(raw.d, 60),
      color: typeof raw.color === 'string' && /^#[0-9a-f]{6}$/i.test(raw.color) ? raw.color : PALETTE[0],
    };
  }

  // Reads document text. Returns { doc, skipped } where skipped counts box entries that could
  // not be used; throws an Error with a message meant for the user when the text is not a
  // scene at all.
  function parseDocument(text) {
    let data;
    try {
      data = JSON.parse(text);
    } catch (_) {
      throw new Error('it is not a scene file (the text is not JSON)');
    }
    if (!data || typeof data !== 'object' || data.format !== FORMAT) {
      throw new Error('it is not a scene file');
    }
    if (!Number.isInteger(data.version) || data.version < 1) throw new Error('its format version is damaged');
    if (data.version > FORMAT_VERSION) throw new Error('it was written by a newer version of the editor');
    const entries = Array.isArray(data.boxes) ? data.boxes : [];
    const seen = new Set();
    const boxes = [];
    let skipped = 0;
    for (const raw of entries) {
      const box = boxes.length < MAX_BOXES ? readBox(raw, seen) : null;
      if (box) boxes.push(box);
      else skipped++;
    }
    const doc = {
      // The id names the document's link folder when it is sent to Vesker, which takes only
      // lower-case UUIDs; anything else gets a fresh id.
      id: typeof data.id === 'string' && UUID.test(data.id) ? data.id : newId(),
      title: typeof data.title === 'string' ? data.title.slice(0, MAX_NAME) : '',
      boxes,
    };
    return { doc, skipped };
  }

  // Reads an OBJ model as the editor exports it (Downloads.objFiles): one object of eight
  // corners per box, a hundred editor units to the model unit, the floor's y as the model's z
  // and the height as its y. The box's name and colour travel in the comment line the export
  // writes under each object. Returns the box entries in the document's shape, to be checked
  // as a file's are; an object that is not such a box is counted as skipped.
  function parseObj(text) {
    const k = 100;
    const objects = [];
    let current = null;
    const vertices = [];
    for (const raw of String(text).split(/\r?\n/)) {
      const line = raw.trim();
      if (line.startsWith('o ')) {
        current = { name: line.slice(2).replace(/_/g, ' '), color: null, corners: [] };
        objects.push(current);
      } else if (line.startsWith('# color ') && current) {
        current.color = line.slice(8).trim();
      } else if (line.startsWith('v ')) {
        const v = line.slice(2).trim().split(/\s+/).map(Number);
        vertices.push(v);
        if (current) current.corners.push(v);
      }
    }
    if (!objects.length) throw new Error('it holds no objects this editor can read');
    const boxes = [];
    let skipped = 0;
    for (const o of objects) {
      if (o.corners.length !== 8 || o.corners.some((v) => v.length < 3 || !v.slice(0, 3).every(Number.isFinite))) {
        skipped++;
        continue;
      }
      const axis = (i) => o.corners.map((v) => v[i]);
      const [xs, ys, zs] = [axis(0), axis(1), axis(2)];
      const round = (v) => Math.round(v * k * 100) / 100;
      boxes.push({
        name: o.name,
        x: round(Math.min(...xs)),
        y: round(Math.min(...zs)),
        w: round(Math.max(...xs) - Math.min(...xs)),
        h: round(Math.max(...zs) - Math.min(...zs)),
        d: round(Math.max(...ys) - Math.min(...ys)),
        color: o.color,
      });
    }
    const parsed = parseDocument(JSON.stringify({ format: FORMAT, version: FORMAT_VERSION, boxes }));
    return { boxes: parsed.doc.boxes, skipped: skipped + parsed.skipped };
  }

  // The document text. "thumb" comes right after the small header members so that a reader
  // looking only for the preview finds it without reading past the boxes.
  function documentText(doc, thumb) {
    const out = { format: FORMAT, version: FORMAT_VERSION, id: doc.id };
    if (thumb !== undefined) out.thumb = thumb;
    out.title = doc.title;
    out.boxes = doc.boxes;
    return JSON.stringify(out, null, 2) + '\n';
  }

  // The screen outline of a box, as the six corners of its silhouette, clockwise from the
  // front face's bottom-left corner.
  function outline(b) {
    const dx = b.d * SLANT_X;
    const dy = b.d * SLANT_Y;
    return [
      [b.x, b.y + b.h],
      [b.x, b.y],
      [b.x + dx, b.y - dy],
      [b.x + b.w + dx, b.y - dy],
      [b.x + b.w + dx, b.y + b.h - dy],
      [b.x + b.w, b.y + b.h],
    ];
  }

  function inside(points, px, py) {
    let hit = false;
    for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
      const [xi, yi] = points[i];
      const [xj, yj] = points[j];
      if (yi > py !== yj > py && px < ((xj - xi) * (py - yi)) / (yj - yi) + xi) hit = !hit;
    }
    return hit;
  }

  // The topmost box under a point (boxes later in the list are drawn on top), or null.
  function hitTest(doc, px, py) {
    for (let i = doc.boxes.length - 1; i >= 0; i--) {
      if (inside(outline(doc.boxes[i]), px, py)) return doc.boxes[i];
    }
    return null;
  }

  function shade(hex, factor) {
    const n = parseInt(hex.slice(1), 16);
    const ch = (v) => clamp(Math.round(v * factor), 0, 255);
    return `rgb(${ch((n >> 16) & 255)}, ${ch((n >> 8) & 255)}, ${ch(n & 255)})`;
  }

  function polygon(ctx, pts, fill) {
    ctx.beginPath();
    ctx.moveTo(pts[0][0], pts[0][1]);
    for (const [x, y] of pts.slice(1)) ctx.lineTo(x, y);
    ctx.closePath();
    ctx.fillStyle = fill;
    ctx.fill();
    ctx.stroke();
  }

  function drawBox(ctx, b, colors, selected) {
    const dx = b.d * SLANT_X;
    const dy = b.d * SLANT_Y;
    ctx.lineWidth = selected ? 2.5 : 1;
    ctx.lineJoin = 'round';
    ctx.strokeStyle = selected ? colors.accent : colors.edge;
    const [left, right, top, bottom] = [b.x, b.x + b.w, b.y, b.y + b.h];
    // Top face lit, side face in shadow, front face in the box's own colour.
    polygon(ctx, [[left, top], [left + dx, top - dy], [right + dx, top - dy], [right, top]], shade(b.color, 1.25));
    polygon(ctx, [[right, top], [right + dx, top - dy], [right + dx, bottom - dy], [right, bottom]], shade(b.color, 0.7));
    polygon(ctx, [[left, top], [right, top], [right, bottom], [left, bottom]], b.color);
    if (colors.label) {
      ctx.fillStyle = colors.label;
      ctx.font = '13px system-ui, sans-serif';
      ctx.textBaseline = 'top';
      ctx.fillText(b.name, b.x + 6, b.y + 6, Math.max(0, b.w - 12));
    }
  }

  // Draws the scene in world coordinates; the caller sets up the transform. `view` carries
  // the colours, the grid spacing (0 for none), the selected ids and the area to clear.
  function draw(ctx, doc, view) {
    const { colors, width, height } = view;
    ctx.fillStyle = colors.background;
    ctx.fillRect(0, 0, width, height);
    if (view.grid > 0) {
      ctx.strokeStyle = colors.grid;
      ctx.lineWidth = 1;
      ctx.beginPath();
      for (let x = 0; x <= width; x += view.grid) {
        ctx.moveTo(x + 0.5, 0);
        ctx.lineTo(x + 0.5, height);
      }
      for (let y = 0; y <= height; y += view.grid) {
        ctx.moveTo(0, y + 0.5);
        ctx.lineTo(width, y + 0.5);
      }
      ctx.stroke();
    }
    for (const b of doc.boxes) drawBox(ctx, b, colors, view.selected && view.selected.has(b.id));
  }

  // A small picture of the whole scene, fitted into width × height, as a PNG data URL. It is
  // stored in the document so that file browsers can show a preview without the editor.
  function thumbnail(doc, colors, width = 256, height = 160) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = colors.background;
    ctx.fillRect(0, 0, width, height);
    if (doc.boxes.length) {
      const pts = doc.boxes.flatMap(outline);
      const xs = pts.map((p) => p[0]);
      const ys = pts.map((p) => p[1]);
      const minX = Math.min(...xs);
      const minY = Math.min(...ys);
      const spanX = Math.max(...xs) - minX || 1;
      const spanY = Math.max(...ys) - minY || 1;
      const pad = 10;
      const k = Math.min((width - 2 * pad) / spanX, (height - 2 * pad) / spanY, 1);
      ctx.translate((width - spanX * k) / 2 - minX * k, (height - spanY * k) / 2 - minY * k);
      ctx.scale(k, k);
      for (const b of doc.boxes) drawBox(ctx, b, { ...colors, label: null }, false);
    }
    return canvas.toDataURL('image/png');
  }

  return {
    PALETTE,
    clampPos,
    newId,
    emptyDocument,
    makeBox,
    parseDocument,
    parseObj,
    documentText,
    outline,
    hitTest,
    draw,
    thumbnail,
  };
})();
