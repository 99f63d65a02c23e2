// The view runtime shared by the rerud views: the bridge to the host frame, the host context,
// texts in English and German, formats, and builders that put data into the page as text only.
const QX = (() => {
  const sharedStrings = {
    en: {
      loading: 'Waiting for the result…', noData: 'No data.', untitled: 'Untitled', hidden: 'Details hidden',
      'kind.meeting': 'Meetings', 'kind.timeentry': 'Time entries', 'kind.invoice': 'Invoices', 'kind.offer': 'Offers',
      'kind.expense': 'Receipts', 'kind.asset': 'Fixed assets', 'kind.call': 'Calls', 'kind.task': 'Tasks',
      'kind.decision': 'Decisions', 'kind.other': 'Other',
    },
    de: {
      loading: 'Warte auf das Ergebnis …', noData: 'Keine Daten.', untitled: 'Ohne Titel', hidden: 'Details verborgen',
      'kind.meeting': 'Meetings', 'kind.timeentry': 'Zeiteinträge', 'kind.invoice': 'Rechnungen', 'kind.offer': 'Angebote',
      'kind.expense': 'Belege', 'kind.asset': 'Anlagen', 'kind.call': 'Anrufe', 'kind.task': 'Aufgaben',
      'kind.decision': 'Entscheidungen', 'kind.other': 'Sonstiges',
    },
  };
  const appNames = { rure: 'Rure', riri: 'riri', zuruz: 'zuruz', zar: 'Zar' };
  const root = document.documentElement;
  const view = {
    name: '', nextId: 1, pending: new Map(), context: {}, result: undefined, render: null,
    strings: { en: {}, de: {} },
  };

  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const str = (v) => (typeof v === 'string' ? v : '');
  const int = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : null);
  const list = (v) => (Array.isArray(v) ? v : []);
  const obj = (v) => (v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {});

  function lang() {
    const locale = view.context.locale;
    return typeof locale === 'string' && locale.toLowerCase().startsWith('de') ? 'de' : 'en';
  }

  function formatLocale() {
    const locale = view.context.locale;
    if (typeof locale !== 'string' || locale === '') return 'en';
    try {
      return Intl.DateTimeFormat.supportedLocalesOf([locale]).length > 0 ? locale : 'en';
    } catch {
      return 'en';
    }
  }

  function t(key, ...args) {
    const table = view.strings[lang()];
    let text = own(table, key) ? table[key] : own(view.strings.en, key) ? view.strings.en[key] : key;
    args.forEach((arg, i) => { text = text.split(`{${i}}`).join(String(arg)); });
    return text;
  }

  const tn = (key, count) => t(`${key}${count === 1 ? '.one' : '.other'}`, count);

  // Attribute values are set as text; children are text nodes or nodes, never markup.
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs || {})) node.setAttribute(name, String(value));
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.appendChild(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function hours(minutes) {
    const m = Math.max(0, int(minutes) ?? 0);
    return `${Math.floor(m / 60)}:${String(m % 60).padStart(2, '0')} h`;
  }

  function date(text, options) {
    const d = new Date(str(text));
    if (str(text) === '' || Number.isNaN(d.getTime())) return '';
    const zone = str(view.context.timeZone);
    try {
      return new Intl.DateTimeFormat(formatLocale(), zone ? { ...options, timeZone: zone } : options).format(d);
    } catch {
      return d.toISOString().slice(0, 10);
    }
  }

  function money(cents, currency) {
    const amount = (int(cents) ?? 0) / 100;
    const code = str(currency) || 'EUR';
    try {
      return new Intl.NumberFormat(formatLocale(), { style: 'currency', currency: code }).format(amount);
    } catch {
      return `${amount.toFixed(2)} ${code}`;
    }
  }

  function app(id) {
    const known = typeof id === 'string' && own(appNames, id);
    return el('span', { class: 'meta' },
      el('span', { class: `dot ${known ? id : 'other'}`, 'aria-hidden': 'true' }),
      known ? appNames[id] : str(id));
  }

  function nodeGroups(main, nodes) {
    const groups = new Map();
    for (const item of list(nodes)) {
      const node = obj(item);
      const type = str(node.type) || 'other';
      if (!groups.has(type)) groups.set(type, []);
      groups.get(type).push(node);
    }
    for (const [type, members] of groups) {
      const key = `kind.${type}`;
      const label = own(view.strings[lang()], key) || own(view.strings.en, key) ? t(key) : type;
      main.appendChild(el('h2', {}, label, ' ', el('span', { class: 'meta' }, `(${members.length})`)));
      main.appendChild(el('ul', { class: 'rows' }, members.map((node) => el('li', {},
        el('span', { class: 'grow' },
          el('bdi', {}, str(node.title) || t('untitled')),
          str(node.subtitle) !== '' && el('span', { class: 'meta' }, ` · ${str(node.subtitle)}`),
          own(node, 'redacted') && [' ', el('span', { class: 'badge' }, t('hidden'))]),
        str(node.timestamp) !== '' && el('span', { class: 'meta num' }, date(node.timestamp, { dateStyle: 'medium' })),
        app(node.app)))));
    }
  }

  function post(message) { window.parent.postMessage(message, '*'); }

  function request(method, params) {
    const id = view.nextId++;
    post({ jsonrpc: '2.0', id, method, params });
    return new Promise((resolve, reject) => view.pending.set(id, { resolve, reject }));
  }

  function notify(method, params) { post({ jsonrpc: '2.0', method, params }); }

  function reportSize() {
    notify('ui/notifications/size-changed',
      { width: Math.ceil(root.scrollWidth), height: Math.ceil(root.scrollHeight) });
  }

  // Host variables are taken only as plain custom properties without outside references.
  function acceptedStyle(name, value) {
    return /^--[a-z0-9-]+$/.test(name) && typeof value === 'string' &&
      !/url\s*\(/i.test(value) && !/@\s*import/i.test(value);
  }

  function applyContext(context) {
    if (context === null || typeof context !== 'object' || Array.isArray(context)) return;
    Object.assign(view.context, context);
    if (context.theme === 'light' || context.theme === 'dark') root.setAttribute('data-theme', context.theme);
    for (const [name, value] of Object.entries(obj(obj(context.styles).variables))) {
      if (acceptedStyle(name, value)) root.style.setProperty(name, value);
    }
    root.setAttribute('lang', lang());
    draw();
  }

  // The data of a tool result, or the message to show instead.
  function payload(result) {
    const item = list(result.content).find((c) => obj(c).type === 'text' && typeof obj(c).text === 'string');
    if (!item) return { error: '' };
    if (result.isError === true) return { error: item.text };
    let data;
    try {
      data = JSON.parse(item.text);
    } catch {
      return { error: item.text };
    }
    if (data !== null && typeof data === 'object' && !Array.isArray(data) && typeof data.error === 'string') {
      return { error: data.error };
    }
    return { data };
  }

  function draw() {
    const main = document.getElementById('app');
    if (!main) return;
    main.replaceChildren();
    if (view.result === undefined) {
      main.appendChild(el('p', { class: 'empty' }, t('loading')));
    } else {
      const shown = payload(obj(view.result));
      if (own(shown, 'error')) {
        main.appendChild(el('p', { class: 'empty' }, shown.error || t('noData')));
      } else if (view.render) {
        view.render(main, shown.data);
      }
    }
    reportSize();
  }

  function onMessage(event) {
    if (event.source !== window.parent) return;
    const message = event.data;
    if (message === null || typeof message !== 'object' || message.jsonrpc !== '2.0') return;
    if (typeof message.method !== 'string') {
      const waiting = view.pending.get(message.id);
      if (!waiting) return;
      view.pending.delete(message.id);
      if (own(message, 'error')) waiting.reject(message.error);
      else waiting.resolve(message.result);
      return;
    }
    if (own(message, 'id')) {
      if (message.method === 'ui/resource-teardown') {
        post({ jsonrpc: '2.0', id: message.id, result: {} });
      } else {
        post({ jsonrpc: '2.0', id: message.id, error: { code: -32601, message: 'Method not found' } });
      }
      return;
    }
    if (message.method === 'ui/notifications/tool-result') {
      view.result = message.params === undefined ? {} : message.params;
      draw();
    } else if (message.method === 'ui/notifications/host-context-changed') {
      applyContext(message.params);
    }
  }

  function start(name, tables, render) {
    view.name = name;
    for (const language of ['en', 'de']) {
      view.strings[language] = { ...sharedStrings[language], ...obj(obj(tables)[language]) };
    }
    view.render = render;
    window.addEventListener('message', onMessage);
    draw();
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => reportSize()).observe(document.body);
    request('ui/initialize', {
      protocolVersion: '2026-01-26',
      appInfo: { name: `rerud-${name}`, version: '1' },
      appCapabilities: {},
    }).then((result) => {
      applyContext(obj(result).hostContext);
      notify('ui/notifications/initialized', {});
    }, () => {});
  }

  return Object.freeze({ start, el, t, tn, str, int, list, obj, hours, date, money, app, nodeGroups, lang });
})();
