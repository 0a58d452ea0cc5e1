// The user's settings: light, dark or system appearance, and the view toggles. They belong to
// the editor, not to a document, so they live in local storage and survive New and Open.
'use strict';

const Settings = (() => {
  const KEY = 'quenvale.settings.v1';
  const PREFS = ['system', 'light', 'dark'];
  const darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;

  const s = { appearancePref: 'system', showGrid: true, snapToGrid: false };
  try {
    const saved = JSON.parse(localStorage.getItem(KEY) || '{}');
    if (PREFS.includes(saved.appearancePref)) s.appearancePref = saved.appearancePref;
    if (typeof saved.showGrid === 'boolean') s.showGrid = saved.showGrid;
    if (typeof saved.snapToGrid === 'boolean') s.snapToGrid = saved.snapToGrid;
  } catch (_) {
    // Unreadable settings: the defaults above apply.
  }

  function save() {
    try {
      localStorage.setItem(KEY, JSON.stringify(s));
    } catch (_) {
      // Settings that cannot be stored still apply for this session.
    }
    apply();
    Editor.notify('settings');
  }

  // The appearance actually shown: the preference, with "system" resolved against the
  // desktop's colour scheme as the browser engine reports it.
  function appearance() {
    if (s.appearancePref !== 'system') return s.appearancePref;
    return darkQuery && darkQuery.matches ? 'dark' : 'light';
  }

  function apply() {
    document.documentElement.dataset.theme = appearance();
  }

  // Following the system means following its changes too, while the editor is open.
  if (darkQuery && darkQuery.addEventListener) {
    darkQuery.addEventListener('change', () => {
      if (s.appearancePref !== 'system') return;
      apply();
      Editor.notify('settings');
    });
  }

  function setAppearancePref(pref) {
    if (!PREFS.includes(pref) || pref === s.appearancePref) return;
    s.appearancePref = pref;
    save();
  }

  // The command that has no menu of its own: every press shows the other scheme, from "Follow
  // the system" too (which Settings brings back).
  function switchAppearance() {
    setAppearancePref(appearance() === 'dark' ? 'light' : 'dark');
  }

  function toggle(name) {
    s[name] = !s[name];
    save();
  }

  apply();

  return {
    get appearancePref() {
      return s.appearancePref;
    },
    get showGrid() {
      return s.showGrid;
    },
    get snapToGrid() {
      return s.snapToGrid;
    },
    GRID: 20,
    appearance,
    setAppearancePref,
    switchAppearance,
    toggle,
  };
})();
