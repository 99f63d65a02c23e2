// The search-results view: hits of the tool "search", grouped by kind with the owning app.
QX.start('search-results', {
  en: { title: 'Search results', 'count.one': '1 result', 'count.other': '{0} results', none: 'Nothing found.' },
  de: { title: 'Suchergebnisse', 'count.one': '1 Treffer', 'count.other': '{0} Treffer', none: 'Nichts gefunden.' },
}, (main, data) => {
  const nodes = QX.list(data);
  main.appendChild(QX.el('h1', {}, QX.t('title')));
  main.appendChild(QX.el('p', { class: 'meta' }, QX.tn('count', nodes.length)));
  if (nodes.length === 0) {
    main.appendChild(QX.el('p', { class: 'empty' }, QX.t('none')));
    return;
  }
  QX.nodeGroups(main, nodes);
});
