// The time-entries view: time entries of "list_nodes" by day, other node lists grouped by kind,
// and the billing readiness of "get_engagement_summary".
QX.start('time-entries', {
  en: {
    entriesTitle: 'Time entries', total: 'Tracked', unbilled: 'Unbilled', entries: 'Entries',
    noEntries: 'No time entries.', noDate: 'Without date', start: 'Start', description: 'Description',
    duration: 'Duration', status: 'Status', dayTotal: 'Day total', noDescription: 'No description',
    billed: 'Billed', notBillable: 'Not billable', readyTitle: 'Ready to invoice', readyHours: 'Ready',
    readyAmount: 'Amount', nothingReady: 'No billable time is waiting to be invoiced.', byProject: 'By project',
    project: 'Project', amount: 'Amount', noProject: 'No project',
    'rateMissing.one': '1 entry without a rate', 'rateMissing.other': '{0} entries without a rate',
    'unassigned.one': '1 entry without a client', 'unassigned.other': '{0} entries without a client',
    'scanned.one': '1 entry checked.', 'scanned.other': '{0} entries checked.', otherTitle: 'Items',
  },
  de: {
    entriesTitle: 'Zeiteinträge', total: 'Erfasst', unbilled: 'Nicht abgerechnet', entries: 'Einträge',
    noEntries: 'Keine Zeiteinträge.', noDate: 'Ohne Datum', start: 'Beginn', description: 'Beschreibung',
    duration: 'Dauer', status: 'Status', dayTotal: 'Summe des Tages', noDescription: 'Ohne Beschreibung',
    billed: 'Abgerechnet', notBillable: 'Nicht abrechenbar', readyTitle: 'Bereit zur Abrechnung', readyHours: 'Bereit',
    readyAmount: 'Betrag', nothingReady: 'Keine abrechenbare Zeit wartet auf eine Rechnung.', byProject: 'Nach Projekt',
    project: 'Projekt', amount: 'Betrag', noProject: 'Ohne Projekt',
    'rateMissing.one': '1 Eintrag ohne Stundensatz', 'rateMissing.other': '{0} Einträge ohne Stundensatz',
    'unassigned.one': '1 Eintrag ohne Kunde', 'unassigned.other': '{0} Einträge ohne Kunde',
    'scanned.one': '1 Eintrag geprüft.', 'scanned.other': '{0} Einträge geprüft.', otherTitle: 'Einträge',
  },
}, (main, data) => {
  const { el, t, tn, str, int, list, obj, hours, date, money } = QX;

  const figures = (items) => el('dl', { class: 'figures' },
    items.map(([label, value]) => el('div', { class: 'figure' }, el('dt', {}, label), el('dd', {}, value))));

  // A name of blanks only (another app may store one) counts as no name, as an empty one does.
  function projectCell(tag, name, id, client) {
    const shown = name.trim() || (id !== '' && id !== '—' ? id : t('noProject'));
    const attrs = tag === 'th' ? { scope: 'row' } : {};
    return el(tag, attrs, shown, client.trim() !== '' && el('div', { class: 'meta' }, client));
  }

  function statusBadge(status) {
    if (status === 'billed') return el('span', { class: 'badge done' }, `✓ ${t('billed')}`);
    return el('span', { class: 'badge' }, t(status));
  }

  function finite(v) { return typeof v === 'number' && Number.isFinite(v); }

  function entryRow(node) {
    const props = obj(node.props);
    const start = str(props.startTime) || str(node.timestamp);
    const raw = finite(props.durationMinutes) ? props.durationMinutes : finite(props.billedMinutes) ? props.billedMinutes : 0;
    const billable = props.billable === true || props.billable === 1;
    const status = !billable ? 'notBillable' : str(props.invoiceRef) !== '' ? 'billed' : 'unbilled';
    return {
      start,
      minutes: Math.round(raw),
      status,
      text: str(props.description) || str(node.title),
      projectId: str(props.engagementId),
      projectName: str(node.projectName),
      client: str(node.client),
      day: date(start, { dateStyle: 'full' }) || t('noDate'),
    };
  }

  function entryList(items) {
    const rows = items.map(obj).filter((n) => n.type === 'timeentry').map(entryRow);
    rows.sort((a, b) => (a.start < b.start ? 1 : a.start > b.start ? -1 : 0));
    const sum = (rs) => rs.reduce((total, r) => total + r.minutes, 0);
    main.appendChild(el('h1', {}, t('entriesTitle')));
    main.appendChild(figures([[t('total'), hours(sum(rows))],
      [t('unbilled'), hours(sum(rows.filter((r) => r.status === 'unbilled')))], [t('entries'), rows.length]]));
    if (rows.length === 0) {
      main.appendChild(el('p', { class: 'empty' }, t('noEntries')));
      return;
    }
    const days = new Map();
    for (const row of rows) {
      if (!days.has(row.day)) days.set(row.day, []);
      days.get(row.day).push(row);
    }
    for (const [day, dayRows] of days) {
      main.appendChild(el('h2', {}, day));
      main.appendChild(el('table', {},
        el('thead', {}, el('tr', {},
          el('th', { scope: 'col' }, t('start')), el('th', { scope: 'col' }, t('description')),
          el('th', { scope: 'col' }, t('project')), el('th', { scope: 'col', class: 'num' }, t('duration')),
          el('th', { scope: 'col' }, t('status')))),
        el('tbody', {}, dayRows.map((r) => el('tr', {},
          el('td', { class: 'tab' }, date(r.start, { timeStyle: 'short' })),
          el('th', { scope: 'row' }, r.text || t('noDescription')),
          projectCell('td', r.projectName, r.projectId, r.client),
          el('td', { class: 'num' }, hours(r.minutes)),
          el('td', {}, statusBadge(r.status))))),
        el('tfoot', {}, el('tr', {},
          el('th', { scope: 'row', colspan: '3' }, t('dayTotal')),
          el('td', { class: 'num' }, hours(sum(dayRows))),
          el('td', {})))));
    }
  }

  function readiness(summary) {
    const groups = list(summary.ready).filter((g) => g !== null && typeof g === 'object' && !Array.isArray(g));
    main.appendChild(el('h1', {}, t('readyTitle')));
    const amounts = new Map();
    // Amounts the server left out (rates not shared) are shown as none, never as zero.
    for (const g of groups.filter((group) => int(group.readyCents) !== null)) {
      const currency = str(g.currency);
      amounts.set(currency, (amounts.get(currency) ?? 0) + (int(g.readyCents) ?? 0));
    }
    const minutes = groups.reduce((total, g) => total + (int(g.readyMinutes) ?? 0), 0);
    main.appendChild(figures([[t('readyHours'), hours(minutes)],
      ...[...amounts].map(([currency, cents]) => [t('readyAmount'), money(cents, currency)])]));
    if (groups.length === 0) {
      main.appendChild(el('p', { class: 'empty' }, t('nothingReady')));
    } else {
      main.appendChild(el('h2', {}, t('byProject')));
      main.appendChild(el('table', {},
        el('thead', {}, el('tr', {},
          el('th', { scope: 'col' }, t('project')), el('th', { scope: 'col', class: 'num' }, t('entries')),
          el('th', { scope: 'col', class: 'num' }, t('duration')), el('th', { scope: 'col', class: 'num' }, t('amount')))),
        el('tbody', {}, groups.map((g) => el('tr', {},
          projectCell('th', str(g.projectName), str(g.engagementId), str(g.client)),
          el('td', { class: 'num' }, int(g.entryCount) ?? 0),
          el('td', { class: 'num' }, hours(g.readyMinutes)),
          el('td', { class: 'num' }, int(g.readyCents) !== null && money(g.readyCents, g.currency)))))));
    }
    const leaks = ['rateMissing', 'unassigned'].filter((key) => list(summary[key]).length > 0);
    if (leaks.length > 0) {
      main.appendChild(el('div', { class: 'warnings', role: 'list' }, leaks.map((key) =>
        el('span', { class: 'badge warn', role: 'listitem' }, `⚠ ${tn(key, list(summary[key]).length)}`))));
    }
    main.appendChild(el('p', { class: 'meta' }, tn('scanned', int(summary.scanned) ?? 0)));
  }

  if (Array.isArray(data) && data.length > 0 && !data.some((n) => obj(n).type === 'timeentry')) {
    main.appendChild(el('h1', {}, t('otherTitle')));
    QX.nodeGroups(main, data);
  } else if (Array.isArray(data)) {
    entryList(data);
  } else {
    readiness(obj(data));
  }
});
