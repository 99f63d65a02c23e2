// The meeting-recap view: one riri meeting of "get_meeting_transcript" with attendees, summary,
// action items and the transcript folded away.
QX.start('meeting-recap', {
  en: {
    attendees: 'Attendees', summary: 'Summary', noSummary: 'No summary yet.', actions: 'Action items',
    noActions: 'No action items.', done: 'Done', open: 'Open', transcript: 'Transcript',
    'segments.one': '1 segment', 'segments.other': '{0} segments', minutes: '{0} min',
    noAttendees: 'No attendees recorded.',
  },
  de: {
    attendees: 'Teilnehmende', summary: 'Zusammenfassung', noSummary: 'Noch keine Zusammenfassung.', actions: 'Aufgaben',
    noActions: 'Keine Aufgaben.', done: 'Erledigt', open: 'Offen', transcript: 'Transkript',
    'segments.one': '1 Abschnitt', 'segments.other': '{0} Abschnitte', minutes: '{0} Min.',
    noAttendees: 'Keine Teilnehmenden erfasst.',
  },
}, (main, data) => {
  const { el, t, tn, str, int, list, obj, date, app } = QX;
  const meeting = obj(data);

  // Bullets, headings and paragraphs, all as text; no other Markdown is read.
  function summaryBlocks(markdown) {
    const blocks = [];
    let bullets = null;
    for (const line of markdown.split('\n').map((l) => l.trim())) {
      const bullet = /^[-*][ \t]+(.+)$/.exec(line);
      if (bullet) {
        if (!bullets) {
          bullets = el('ul', { class: 'bullets' });
          blocks.push(bullets);
        }
        bullets.appendChild(el('li', {}, bullet[1]));
        continue;
      }
      bullets = null;
      if (line === '') continue;
      const heading = /^#{1,6}[ \t]+(.+)$/.exec(line);
      blocks.push(heading ? el('h3', {}, heading[1]) : el('p', {}, line));
    }
    return blocks;
  }

  function clock(ms) {
    const seconds = Math.floor(Math.max(0, int(ms) ?? 0) / 1000);
    const two = (n) => String(n).padStart(2, '0');
    const h = Math.floor(seconds / 3600);
    const rest = `${two(Math.floor((seconds % 3600) / 60))}:${two(seconds % 60)}`;
    return h > 0 ? `${h}:${rest}` : rest;
  }

  main.appendChild(el('h1', {}, str(meeting.title) || t('untitled')));
  const seconds = meeting.durationSeconds;
  main.appendChild(el('p', { class: 'meta' }, app('riri'), ' · ',
    date(meeting.startedAt, { dateStyle: 'full', timeStyle: 'short' }),
    typeof seconds === 'number' && Number.isFinite(seconds) && seconds !== 0 && [' · ', t('minutes', Math.round(seconds / 60))]));

  main.appendChild(el('h2', {}, t('attendees')));
  const attendees = list(meeting.attendees).filter((a) => typeof a === 'string' && a !== '');
  main.appendChild(attendees.length > 0
    ? el('ul', { class: 'rows' }, attendees.map((a) => el('li', {}, a)))
    : el('p', { class: 'empty' }, t('noAttendees')));

  main.appendChild(el('h2', {}, t('summary')));
  const markdown = str(obj(meeting.summary).markdown);
  main.appendChild(markdown !== ''
    ? el('div', { class: 'read' }, summaryBlocks(markdown))
    : el('p', { class: 'empty' }, t('noSummary')));

  main.appendChild(el('h2', {}, t('actions')));
  const items = list(meeting.actionItems).filter((i) => i !== null && typeof i === 'object' && !Array.isArray(i));
  main.appendChild(items.length > 0
    ? el('ul', { class: 'rows' }, items.map((item) => el('li', {},
      el('span', { class: 'grow' }, el('bdi', {}, str(item.text)),
        str(item.assignee) !== '' && el('span', { class: 'meta' }, ` · ${str(item.assignee)}`)),
      item.done === true
        ? el('span', { class: 'badge done' }, `✓ ${t('done')}`)
        : el('span', { class: 'badge' }, t('open')))))
    : el('p', { class: 'empty' }, t('noActions')));

  const segments = list(meeting.transcriptSegments);
  if (segments.length > 0) {
    main.appendChild(el('details', {},
      el('summary', {}, t('transcript'), ' ', el('span', { class: 'meta' }, tn('segments', segments.length))),
      el('div', { class: 'read' }, segments.map(obj).map((s) => el('p', {},
        el('span', { class: 'meta tab' }, `${clock(s.startMs)} `, el('bdi', {}, str(s.speaker))), ' ', str(s.text))))));
  }
});
