// The three view pages of rerud-mcp in headless Chromium (playwright-core): each page comes
// from the program's "resources/read", runs in a sandboxed frame of a bridge harness that plays
// the host, and is given tool results and host contexts over the frame's message channel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { chromium } from 'playwright-core';

const program = process.env.RERUD_MCP_PROGRAM;
const chromiumPath = [process.env.CHROMIUM_PATH, '/usr/bin/chromium', '/usr/bin/chromium-browser']
  .find((p) => p && existsSync(p));

let browser;
let profile;
const pages = {};

// The page texts as a client reads them.
function readPages() {
  const container = mkdtempSync(join(tmpdir(), 'rerud-mcp-views-'));
  const names = ['time-entries', 'meeting-recap', 'search-results'];
  const input = names.map((n, i) => JSON.stringify({ id: i, method: 'resources/read',
    params: { uri: `ui://rerud/${n}.html` } })).join('\n') + '\n';
  const out = execFileSync(program, [], { input, env: { ...process.env, RERUD_CONTAINER_DIR: container } });
  rmSync(container, { recursive: true, force: true });
  out.toString('utf8').trim().split('\n').forEach((line, i) => {
    pages[names[i]] = JSON.parse(line).result.contents[0].text;
  });
}

// The host side: answers "ui/initialize" with the given context and records every message.
const harness = `<!doctype html><html><body><iframe id="view" sandbox="allow-scripts" style="width:800px;height:600px"></iframe>
<script>
  window.received = [];
  window.hostContext = {};
  const frame = document.getElementById('view');
  window.addEventListener('message', (event) => {
    if (event.source !== frame.contentWindow) return;
    window.received.push(event.data);
    const m = event.data;
    if (m.method === 'ui/initialize') {
      frame.contentWindow.postMessage({ jsonrpc: '2.0', id: m.id, result: { hostContext: window.hostContext } }, '*');
    }
  });
  window.send = (message) => frame.contentWindow.postMessage(message, '*');
  window.load = (html, context) => { window.hostContext = context; window.received = []; frame.srcdoc = html; };
</script></body></html>`;

before(async () => {
  readPages();
  if (!chromiumPath) return;
  profile = mkdtempSync(join(tmpdir(), 'rerud-mcp-chromium-'));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});

after(async () => {
  await browser?.close().catch(() => {});
  if (profile) rmSync(profile, { recursive: true, force: true });
});

// A view page loaded into the harness, initialized with the host context.
async function open(view, context = { locale: 'en-US', timeZone: 'UTC' }) {
  const page = await browser.newPage();
  await page.setContent(harness);
  await page.evaluate(([html, ctx]) => window.load(html, ctx), [pages[view], context]);
  await page.waitForFunction(() => window.received.some((m) => m.method === 'ui/notifications/initialized'));
  const frame = page.frames().find((f) => f !== page.mainFrame());
  return { page, frame };
}

async function show(view, result, context) {
  const { page, frame } = await open(view, context);
  await page.evaluate((params) => window.send({ jsonrpc: '2.0', method: 'ui/notifications/tool-result', params }), result);
  await frame.waitForFunction(() => !document.getElementById('app').textContent.startsWith('Waiting'));
  return { page, frame };
}

const textResult = (value) => ({ content: [{ type: 'text', text: typeof value === 'string' ? value : JSON.stringify(value) }], isError: false });
const mainText = (frame) => frame.evaluate(() => document.getElementById('app').innerText);

test('the bridge: initialize, initialized, teardown and unknown requests', { skip: !chromiumPath && 'chromium not installed' }, async () => {
  const { page } = await open('search-results');
  await page.evaluate(() => {
    window.send({ jsonrpc: '2.0', id: 7, method: 'ui/resource-teardown', params: {} });
    window.send({ jsonrpc: '2.0', id: 8, method: 'tools/call', params: {} });
  });
  await page.waitForFunction(() => window.received.some((m) => m.id === 8));
  const received = await page.evaluate(() => window.received);
  const init = received.find((m) => m.method === 'ui/initialize');
  assert.deepEqual(init.params, { protocolVersion: '2026-01-26', appInfo: { name: 'rerud-search-results', version: '1' },
    appCapabilities: {} });
  assert.ok(received.findIndex((m) => m.method === 'ui/notifications/initialized') > received.indexOf(init));
  assert.ok(received.some((m) => m.method === 'ui/notifications/size-changed' && m.params.height > 0));
  assert.deepEqual(received.find((m) => m.id === 7), { jsonrpc: '2.0', id: 7, result: {} });
  assert.deepEqual(received.find((m) => m.id === 8).error, { code: -32601, message: 'Method not found' });
  await page.close();
});

test('the bridge: only JSON-RPC messages from the host are taken', { skip: !chromiumPath && 'chromium not installed' }, async () => {
  const { page, frame } = await open('search-results');
  const fake = textResult([{ urn: 'rerud:riri/meeting/1', type: 'meeting', app: 'riri', title: 'Injected' }]);
  // Posted by the page itself, not by the host; the marker after it shows when it was handled.
  await frame.evaluate((params) => new Promise((resolve) => {
    window.addEventListener('message', (event) => { if (event.data === 'marker') resolve(); });
    window.postMessage({ jsonrpc: '2.0', method: 'ui/notifications/tool-result', params }, '*');
    window.postMessage('marker', '*');
  }), fake);
  // From the host but without "jsonrpc"; the answer to the request after it shows when it was handled.
  await page.evaluate((params) => {
    window.send({ method: 'ui/notifications/tool-result', params });
    window.send({ jsonrpc: '2.0', id: 9, method: 'nope' });
  }, fake);
  await page.waitForFunction(() => window.received.some((m) => m.id === 9));
  assert.ok((await mainText(frame)).startsWith('Waiting for the result'));
  await page.close();
});

test('search results: data stays text, reduced nodes are badged', { skip: !chromiumPath && 'chromium not installed' }, async () => {
  const hostile = '<img src=x onerror=alert(1)>';
  const { page, frame } = await show('search-results', textResult([
    { urn: 'rerud:riri/meeting/1', type: 'meeting', app: 'riri', title: hostile, subtitle: 'Room 2', timestamp: '2025-03-04T05:06:07.089Z' },
    { urn: 'rerud:riri/task/1', type: 'task', app: 'riri', title: '', redacted: 'meeting content needs …' },
    { urn: 'rerud:x/gadget/1', type: 'gadget', app: 'x', title: 'Thing' },
  ]));
  const text = await mainText(frame);
  assert.match(text, /^Search results\n+3 results\n/);
  assert.ok(text.includes(hostile));
  assert.match(text, /Untitled Details hidden/);
  assert.match(text, /gadget \(1\)/);
  assert.equal(await frame.evaluate(() => document.querySelectorAll('img').length), 0);
  assert.deepEqual(await frame.evaluate(() => [...document.querySelectorAll('.dot')].map((d) => d.className)),
    ['dot riri', 'dot riri', 'dot other']);
  await page.close();
});

test('grouped node list: a kind met again joins its first group', { skip: !chromiumPath && 'chromium not installed' }, async () => {
  const { page, frame } = await show('search-results', textResult([
    { urn: 'rerud:riri/meeting/1', type: 'meeting', app: 'riri', title: 'Kickoff' },
    { urn: 'rerud:riri/task/1', type: 'task', app: 'riri', title: 'Send offer' },
    { urn: 'rerud:riri/meeting/2', type: 'meeting', app: 'riri', title: 'Review' },
  ]));
  assert.deepEqual(await frame.evaluate(() => [...document.querySelectorAll('h2')].map((h) => h.textContent)),
    ['Meetings (2)', 'Tasks (1)']);
  assert.deepEqual(await frame.evaluate(() => [...document.querySelectorAll('.grow')].map((g) => g.textContent)),
    ['Kickoff', 'Review', 'Send offer']);
  await page.close();
});

// Where two characters of the text after a name are drawn: a name written right to left or
// leaving an override open must not turn the figures and words after it around.
const inReadingOrder = (frame, after, first, second) => frame.evaluate(([text, a, b]) => {
  const walker = document.createTreeWalker(document.getElementById('app'), NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const at = node.data.indexOf(text);
    if (at < 0) continue;
    const x = (i) => {
      const range = document.createRange();
      range.setStart(node, at + i);
      range.setEnd(node, at + i + 1);
      return range.getBoundingClientRect().left;
    };
    return x(a) < x(b);
  }
  return null;
}, [after, first, second]);

test('names of either direction keep the figures and words after them in order', { skip: !chromiumPath && 'chromium not installed' }, async () => {
  for (const title of ['ACME\u202e', '\u05d0\u05ea\u05e8', '\u200fSite\u200f']) {
    const nodes = await show('search-results', textResult([
      { urn: 'rerud:rure/timeEntry/1', type: 'timeEntry', app: 'rure', title, subtitle: '45 min · Site' },
    ]));
    assert.equal(await inReadingOrder(nodes.frame, ' · 45 min', 3, 4), true, title);
    assert.equal(await nodes.frame.evaluate(() => document.querySelector('.grow').textContent), `${title} · 45 min · Site`);
    await nodes.page.close();

    const recap = await show('meeting-recap', textResult({
      title: 'Weekly', actionItems: [{ text: title, assignee: 'Ann 12' }],
      transcriptSegments: [{ startMs: 65000, speaker: title, text: 'Hello 34' }],
    }));
    assert.equal(await inReadingOrder(recap.frame, ' · Ann 12', 7, 8), true, title);
    assert.equal(await inReadingOrder(recap.frame, 'Hello 34', 6, 7), true, title);
    assert.match(await recap.frame.evaluate(() => document.getElementById('app').textContent), new RegExp(`01:05 ${title} Hello 34`));
    await recap.page.close();
  }
});

test('results that cannot be shown become the note', { skip: !chromiumPath && 'chromium not installed' }, async () => {
  const cases = [
    [{ content: [{ type: 'text', text: 'not json' }], isError: false }, 'not json'],
    [{ content: [{ type: 'text', text: '[1]' }], isError: true }, '[1]'],
    [textResult({ error: 'x' }), 'x'],
    [{ content: [{ type: 'image', data: '' }] }, 'No data.'],
  ];
  for (const [result, note] of cases) {
    const { page, frame } = await show('search-results', result);
    assert.equal(await frame.evaluate(() => document.querySelector('#app p.empty').textContent), note);
    await page.close();
  }
});

test('time entries: entry list, other nodes and billing readiness', { skip: !chromiumPath && 'chromium not installed' }, async () => {
  let view = await show('time-entries', textResult([]));
  assert.deepEqual(await view.frame.evaluate(() => [...document.querySelectorAll('.figure dd')].map((d) => d.textContent)),
    ['0:00 h', '0:00 h', '0']);
  assert.match(await mainText(view.frame), /No time entries\./);
  await view.page.close();

  view = await show('time-entries', textResult([
    { type: 'timeentry', app: 'rure', title: 'Design', props: { startTime: '2025-03-04T09:00:00Z', durationMinutes: 0, billedMinutes: 30, billable: true } },
    { type: 'timeentry', app: 'rure', title: 'Build', projectName: 'Website', client: 'Acme',
      props: { startTime: '2025-03-04T11:00:00Z', durationMinutes: 135, billable: 1, invoiceRef: 'R-7' } },
  ]));
  const rows = await view.frame.evaluate(() =>
    [...document.querySelectorAll('tbody tr')].map((r) => [...r.children].map((c) => c.textContent)));
  // Newest first; a duration of 0 is taken even beside billed minutes.
  assert.deepEqual(rows, [['11:00 AM', 'Build', 'WebsiteAcme', '2:15 h', '✓ Billed'],
    ['9:00 AM', 'Design', 'No project', '0:00 h', 'Unbilled']]);
  assert.equal(await view.frame.evaluate(() => document.querySelector('tfoot').textContent), 'Day total2:15 h');
  await view.page.close();

  // A project or client name of blanks only reads as none: the project's id, else "No project".
  view = await show('time-entries', textResult([
    { type: 'timeentry', app: 'rure', title: 'Call', projectName: ' \t ', client: '  ',
      props: { startTime: '2025-03-04T09:00:00Z', durationMinutes: 15, engagementId: 'e9' } },
    { type: 'timeentry', app: 'rure', title: 'Notes', projectName: '  ', client: 'Acme',
      props: { startTime: '2025-03-04T08:00:00Z', durationMinutes: 5 } },
  ]));
  assert.deepEqual(await view.frame.evaluate(() =>
    [...document.querySelectorAll('tbody tr')].map((r) => [r.children[2].textContent, r.querySelectorAll('.meta').length])),
  [['e9', 0], ['No projectAcme', 1]]);
  await view.page.close();

  view = await show('time-entries', textResult([{ type: 'meeting', app: 'riri', title: 'Kickoff' }]));
  assert.match(await mainText(view.frame), /^Items\n+Meetings \(1\)/);
  await view.page.close();

  view = await show('time-entries', textResult({
    ready: [{ engagementId: 'e1', projectName: 'Website', readyMinutes: 90, readyCents: 15000, currency: 'EUR', entryCount: 2 },
      { engagementId: '—', readyMinutes: 30, readyCents: 5000, currency: 'USD' }],
    rateMissing: [1, 2], unassigned: [], scanned: 1 }));
  const readiness = await mainText(view.frame);
  assert.deepEqual(await view.frame.evaluate(() => [...document.querySelectorAll('.figure dt')].map((d) => d.textContent)),
    ['Ready', 'Amount', 'Amount']);
  // Each amount in its own currency, in the figures and in the rows.
  assert.deepEqual(await view.frame.evaluate(() => [...document.querySelectorAll('.figure dd')].map((d) => d.textContent)),
    ['2:00 h', '€150.00', '$50.00']);
  assert.deepEqual(await view.frame.evaluate(() =>
    [...document.querySelectorAll('tbody tr')].map((r) => [...r.children].map((c) => c.textContent))),
  [['Website', '2', '1:30 h', '€150.00'], ['No project', '0', '0:30 h', '$50.00']]);
  assert.match(readiness, /No project\t0\t0:30 h/);
  assert.match(readiness, /⚠ 2 entries without a rate/);
  assert.doesNotMatch(readiness, /without a client/);
  assert.match(readiness, /1 entry checked\./);
  await view.page.close();

  // Amounts left out for lack of consent are shown as none.
  view = await show('time-entries', textResult({
    ready: [{ engagementId: 'e1', projectName: 'Website', readyMinutes: 90, currency: 'EUR', entryCount: 2, redacted: 'rates …' }],
    rateMissing: [], unassigned: [], scanned: 2 }));
  assert.deepEqual(await view.frame.evaluate(() => [...document.querySelectorAll('.figure dt')].map((d) => d.textContent)),
    ['Ready']);
  assert.deepEqual(await view.frame.evaluate(() => [...document.querySelectorAll('tbody td')].map((d) => d.textContent)),
    ['2', '1:30 h', '']);
  await view.page.close();
});

test('time entries: days and times in the host\'s zone, statuses and the unbilled figure', { skip: !chromiumPath && 'chromium not installed' }, async () => {
  // 02:00 UTC on March 4 is still March 3 in Los Angeles: the entry belongs to that day there.
  const { page, frame } = await show('time-entries', textResult([
    { type: 'timeentry', app: 'rure', title: 'Late call', props: { startTime: '2025-03-04T02:00:00Z', durationMinutes: 60, billable: true } },
    { type: 'timeentry', app: 'rure', title: 'Internal', props: { startTime: '2025-03-04T09:00:00Z', durationMinutes: 30, billable: false } },
    { type: 'timeentry', app: 'rure', title: 'Invoiced', props: { startTime: '2025-03-04T10:00:00Z', durationMinutes: 45, billable: true, invoiceRef: 'R-1' } },
  ]), { locale: 'en-US', timeZone: 'America/Los_Angeles' });
  assert.deepEqual(await frame.evaluate(() => [...document.querySelectorAll('h2')].map((h) => h.textContent)),
    ['Tuesday, March 4, 2025', 'Monday, March 3, 2025']);
  const rows = await frame.evaluate(() =>
    [...document.querySelectorAll('tbody tr')].map((r) => [r.children[0].textContent, r.children[4].textContent]));
  assert.deepEqual(rows, [['2:00 AM', '✓ Billed'], ['1:00 AM', 'Not billable'], ['6:00 PM', 'Unbilled']]);
  // Only the billable entry not yet invoiced counts as unbilled.
  assert.deepEqual(await frame.evaluate(() => [...document.querySelectorAll('.figure dd')].map((d) => d.textContent)),
    ['2:15 h', '1:00 h', '3']);
  await page.close();
});

test('meeting recap: summary blocks, action items and the transcript clock', { skip: !chromiumPath && 'chromium not installed' }, async () => {
  const { page, frame } = await show('meeting-recap', textResult({
    title: 'Weekly', startedAt: '2025-03-04T09:00:00Z', durationSeconds: 1770, attendees: ['Ann', '', 3],
    summary: { markdown: '## Goals\n- one\n* two\n-item\n\nplain <b>text</b>' },
    actionItems: [{ text: 'Send offer', assignee: 'Ann', done: true }, { text: 'Call Bob' }],
    transcriptSegments: [{ startMs: 65000, speaker: 'Ann', text: 'Hello' }, { startMs: 3725000, speaker: 'Bob', text: 'Bye' }],
  }));
  assert.deepEqual(await frame.evaluate(() => [...document.querySelector('.read').children].map((e) => `${e.tagName}:${e.textContent}`)),
    ['H3:Goals', 'UL:onetwo', 'P:-item', 'P:plain <b>text</b>']);
  const text = await frame.evaluate(() => document.getElementById('app').textContent);
  assert.match(text, / · 30 min/);  // 29.5 minutes, rounded
  assert.match(text, /Send offer · Ann✓ Done/);
  assert.match(text, /Call BobOpen/);
  assert.match(text, /01:05 Ann Hello/);
  assert.match(text, /1:02:05 Bob Bye/);
  assert.equal(await frame.evaluate(() => document.querySelectorAll('.rows')[0].children.length), 1);
  // The transcript starts folded away, its line naming the segments.
  assert.deepEqual(await frame.evaluate(() => [document.querySelector('details').open, document.querySelector('summary').textContent]),
    [false, 'Transcript 2 segments']);
  await page.close();
});

test('host context: German texts and only safe style variables', { skip: !chromiumPath && 'chromium not installed' }, async () => {
  const { page, frame } = await show('search-results', textResult([]), {
    locale: 'de-AT', theme: 'dark',
    styles: { variables: { '--color-text-primary': '#123456', '--Color-x': 'red', '--color-bad': 'url(https://x/y)',
      '--color-imp': '@ import "x"', '--color-num': 5 } },
  });
  assert.match(await mainText(frame), /^Suchergebnisse\n+0 Treffer\n+Nichts gefunden\./);
  const applied = await frame.evaluate(() => {
    const s = document.documentElement.style;
    return { ok: s.getPropertyValue('--color-text-primary'), cap: s.getPropertyValue('--Color-x'),
      url: s.getPropertyValue('--color-bad'), imp: s.getPropertyValue('--color-imp'),
      num: s.getPropertyValue('--color-num'), theme: document.documentElement.dataset.theme,
      lang: document.documentElement.lang };
  });
  assert.deepEqual(applied, { ok: '#123456', cap: '', url: '', imp: '', num: '', theme: 'dark', lang: 'de' });
  await page.close();
});
