// The page of the browser front end. It draws the state its tab's session
// publishes (every open form as an SVG picture at its twips layout, the
// status line, the box being shown) and sends the terminal's keys, the
// mouse's clicks and the boxes' answers back, one at a time and in order.
// What changes without this page's own input comes on the event stream.
// No framework and no build step: the server hands this file out as it is.
'use strict';

(() => {
  const token = document.querySelector('meta[name="deals-token"]').content;
  const desk = document.getElementById('desk');
  const box = document.getElementById('box');
  let tab = null;
  let shown = -1;         // the version of the state on the page
  let boxShown = null;    // the box the dialog shows, as JSON text
  let sending = Promise.resolve();
  let events = null;
  let pinger = null;
  let clipSeen = null;    // the state's "clip" last handed to the browser's clipboard
  let clipHanded = null;  // the text the tab's clipboard and the browser's last shared

  async function call(path, body) {
    const res = await fetch(path, {
      method: 'POST',
      headers: {'Content-Type': 'application/json', 'X-Deals-Token': token},
      body: JSON.stringify(body),
      credentials: 'same-origin',
    });
    if (res.status === 204) return null;
    const data = await res.json();
    if (!res.ok) throw new Error(data.error || res.statusText);
    return data;
  }

  // send: one input to the tab, after the ones sent before it.
  function send(input) {
    if (!tab) return sending;
    sending = sending.then(async () => {
      try {
        draw(await call('/api/input', Object.assign({tab}, input)));
      } catch (e) {
        document.getElementById('status').textContent = e.message;
      }
    });
    return sending;
  }

  function ended(text) {
    tab = null;
    if (events) events.close();
    if (pinger) clearInterval(pinger);
    if (box.open) box.close();
    document.getElementById('endedtext').textContent = text || 'The session has ended.';
    document.getElementById('ended').hidden = false;
  }

  function windowOf(form, index) {
    const win = document.createElement('div');
    win.className = index === 0 ? 'window first' : 'window';
    win.dataset.index = String(index);
    win.dataset.title = form.title;
    if (index > 0) {
      const caption = document.createElement('div');
      caption.className = 'caption';
      caption.textContent = form.title;
      win.appendChild(caption);
    }
    const doc = new DOMParser().parseFromString(form.svg, 'image/svg+xml');
    win.appendChild(document.importNode(doc.documentElement, true));
    return win;
  }

  const SVG = 'http://www.w3.org/2000/svg';

  // markLock: another user's lock on a record shown: a red bar on the
  // record's left edge and the holder's name at its right end.
  function markLock(windows, lock) {
    const win = windows[lock.form];
    const group = win && win.querySelector('g[data-name="' + CSS.escape(lock.record) + '"]');
    const place = group && group.querySelector('rect');
    if (!place) return;
    const who = lock.holder || 'another user';
    const x = Number(place.getAttribute('x')), y = Number(place.getAttribute('y'));
    const w = Number(place.getAttribute('width')), h = Number(place.getAttribute('height'));
    const mark = document.createElementNS(SVG, 'g');
    mark.setAttribute('class', 'lockmark');
    mark.dataset.holder = who;
    const bar = document.createElementNS(SVG, 'rect');
    for (const [k, v] of [['x', x], ['y', y], ['width', 60], ['height', h], ['fill', '#c00000']]) bar.setAttribute(k, v);
    const name = document.createElementNS(SVG, 'text');
    for (const [k, v] of [['x', x + w - 40], ['y', y + h - 60], ['fill', '#c00000'], ['text-anchor', 'end']])
      name.setAttribute(k, v);
    name.textContent = who;
    const tip = document.createElementNS(SVG, 'title');
    tip.textContent = 'Locked by ' + who;
    mark.append(tip, bar, name);
    group.appendChild(mark);
  }

  function draw(state) {
    if (!state) return;
    if (state.ended) return ended(state.error ? 'The session has ended: ' + state.error : '');
    if (state.version <= shown) return;
    shown = state.version;
    window.dealsState = state;
    const windows = state.forms.map(windowOf);
    for (const lock of state.locks || []) markLock(windows, lock);
    desk.replaceChildren(...windows);
    // Later forms (dialogs, the memo notepad) stand centred over the first.
    if (windows.length > 1) {
      const first = windows[0].getBoundingClientRect();
      for (const w of windows.slice(1)) {
        const r = w.getBoundingClientRect();
        w.style.left = Math.max(0, (first.width - r.width) / 2 + 8) + 'px';
        w.style.top = Math.max(0, (first.height - r.height) / 2 + 8) + 'px';
      }
    }
    document.getElementById('status').textContent = state.error || state.status;
    const right = [state.note, state.title ? state.title + '  ' + state.mode : ''].filter(Boolean);
    document.getElementById('title').textContent = right.join('   ');
    if (state.help) document.getElementById('help').textContent = state.help;
    showBox(state.box);
    if (clipSeen === null) clipSeen = state.clip;
    if (state.clip > clipSeen) {
      clipSeen = state.clip;
      copyOut();
    }
  }

  // The browser's clipboard and the tab's. The session's Copy Notes puts
  // text on the tab's clipboard: the page hands it to the browser's where
  // the browser lets it (a secure page: HTTPS, or this machine). Paste Notes
  // reads the tab's: the page hands it what the browser's holds when the
  // page gets the focus (where the browser lets the page read it) and on
  // every paste (Ctrl+V) on the page, which every browser allows.
  async function copyOut() {
    const res = await fetch('/api/clipboard?tab=' + encodeURIComponent(tab), {credentials: 'same-origin'});
    if (!res.ok) return;
    const text = (await res.json()).text;
    clipHanded = text;
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      document.getElementById('status').textContent +=
        ' (The browser keeps its clipboard from this page; Paste Notes in this tab still has it.)';
    }
  }
  function handIn(text) {
    if (typeof text !== 'string' || text === clipHanded) return;
    clipHanded = text;
    send({kind: 'clipboard', text});
  }
  async function pullClipboard() {
    if (!tab || !navigator.clipboard || !navigator.permissions) return;
    try {
      const allowed = await navigator.permissions.query({name: 'clipboard-read'});
      if (allowed.state === 'granted') handIn(await navigator.clipboard.readText());
    } catch (e) {
      // This browser does not let pages read its clipboard: Ctrl+V does.
    }
  }
  document.addEventListener('paste', (e) => {
    if (box.open || !tab || e.target.closest('header')) return;
    e.preventDefault();
    handIn(e.clipboardData.getData('text/plain'));
  });
  window.addEventListener('focus', pullClipboard);

  function showBox(b) {
    const text = b ? JSON.stringify(b) : null;
    if (text === boxShown) return;
    boxShown = text;
    if (!b) {
      if (box.open) box.close();
      return;
    }
    box.dataset.kind = b.kind;
    document.getElementById('boxtitle').textContent = b.title;
    document.getElementById('boxtext').textContent = b.text;
    const answers = document.getElementById('boxanswers');
    answers.replaceChildren();
    for (const a of b.kind === 'Question' ? ['Yes', 'No'] : ['OK']) {
      const button = document.createElement('button');
      button.textContent = a;
      button.dataset.answer = a;
      button.addEventListener('click', () => send({kind: 'answer', answer: a}));
      answers.appendChild(button);
    }
    if (!box.open) box.showModal();
    answers.firstChild.focus();
  }

  box.addEventListener('cancel', (e) => {  // Escape: No, or OK
    e.preventDefault();
    send({kind: 'answer', answer: box.dataset.kind === 'Question' ? 'No' : 'OK'});
  });
  box.addEventListener('keydown', (e) => {
    const question = box.dataset.kind === 'Question';
    const answer = e.key === 'Enter' ? (question ? 'Yes' : 'OK')
      : question && (e.key === 'y' || e.key === 'Y') ? 'Yes'
      : question && (e.key === 'n' || e.key === 'N') ? 'No' : null;
    if (answer) {
      e.preventDefault();
      e.stopPropagation();
      send({kind: 'answer', answer});
    }
  });

  const named = {
    Tab: 'Tab', ArrowDown: 'Down', ArrowUp: 'Up', ArrowLeft: 'Left', ArrowRight: 'Right',
    PageDown: 'PageDown', PageUp: 'PageUp', Home: 'Home', End: 'End', F9: 'F9', F10: 'F10',
    F1: 'F1', F2: 'F2', F6: 'F6', F8: 'F8',
    Insert: 'Insert', Delete: 'Delete', Enter: 'Enter', Escape: 'Escape', Backspace: 'Backspace', ' ': 'Space',
  };

  // keyName: the key as the terminal's scripts name it; null for keys the
  // forms do not take (the browser keeps them).
  function keyName(e) {
    if (e.key === 'Tab' && e.shiftKey) return 'Shift+Tab';
    if (e.key === 'F6' && e.shiftKey) return 'Shift+F6';
    if (e.key === 'Delete' && e.ctrlKey) return 'Ctrl+Delete';
    if (e.ctrlKey && !e.altKey && !e.metaKey && (e.key === 'f' || e.key === 'q')) return 'Ctrl+' + e.key.toUpperCase();
    if (e.altKey || e.metaKey || e.ctrlKey) return null;
    if (named[e.key]) return named[e.key];
    if ([...e.key].length === 1) return e.key;
    return null;
  }

  document.addEventListener('keydown', (e) => {
    if (box.open || !tab || e.target.closest('header')) return;
    const name = keyName(e);
    if (!name) return;
    e.preventDefault();
    send({kind: 'key', key: name});
  });

  function clicked(e, twice) {
    const g = e.target.closest('g[data-name]');
    const win = e.target.closest('.window');
    if (!g || !win || !tab) return;
    e.preventDefault();
    desk.focus({preventScroll: true});
    send({kind: 'click', form: Number(win.dataset.index), name: g.dataset.name, twice});
  }
  desk.addEventListener('click', (e) => { if (e.detail < 2) clicked(e, false); });
  desk.addEventListener('dblclick', (e) => clicked(e, true));

  // dealsDump: the form's state as the script mode's `dump` prints it.
  window.dealsDump = async () => {
    const res = await fetch('/api/dump?tab=' + encodeURIComponent(tab), {credentials: 'same-origin'});
    return res.json();
  };
  // dealsSettled: resolves once every input sent so far has its answer on
  // the page (for tools and tests driving the page).
  window.dealsSettled = () => sending.then(() => true);

  async function open() {
    const form = new URLSearchParams(location.search).get('form') || 'tabswitch';
    try {
      const opened = await call('/api/tab', {form});
      tab = opened.tab;
      window.dealsTab = tab;
      draw(opened.state);
    } catch (e) {
      return ended(e.message);
    }
    events = new EventSource('/api/events?tab=' + encodeURIComponent(tab));
    events.onmessage = (m) => draw(JSON.parse(m.data));
    pinger = setInterval(() => { if (tab) call('/api/ping', {tab}).catch(() => ended()); }, 2000);
    window.addEventListener('pagehide', () => {
      if (tab) navigator.sendBeacon('/api/close', JSON.stringify({tab, token}));
    });
    desk.focus({preventScroll: true});
    await pullClipboard();
    document.body.dataset.ready = 'true';
  }
  open();
})();
