// The windows against hostile user data from the development mock ("hostile=1"): names and texts
// that try to become markup or script, colours that try to load an image, names of 10,000
// characters, bidi overrides, empty and case-twin names. Nothing may run, nothing may load from
// elsewhere, and no text may push the view wider than the window.

import { afternoon } from './harness.mjs';
import { openMain } from './main.tests.mjs';

const PWNED = '__rurePwned';

/** Whatever of the data tried to escape: script that ran, markup that appeared, requests elsewhere,
 * and elements that stick out past the window's right edge. */
async function escapes(page, requests) {
  const found = await page.evaluate((pwned) => {
    const limit = document.documentElement.clientWidth + 1;
    const wide = [];
    for (const el of document.querySelectorAll('body *')) {
      if (el.closest('.sr-only')) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || r.right <= limit || !el.checkVisibility()) continue;
      // What shows of it: an ancestor that clips its overflow cuts it at its own edge.
      let right = r.right;
      for (let a = el.parentElement; a; a = a.parentElement) {
        if (getComputedStyle(a).overflowX !== 'visible') right = Math.min(right, a.getBoundingClientRect().right);
      }
      if (right > limit) {
        wide.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.')} right=${Math.round(r.right)}`);
      }
    }
    return {
      ran: window[pwned] ?? null,
      injected: document.querySelectorAll('body script, img[src="x"], [onerror]').length,
      wide: wide.slice(0, 5),
    };
  }, PWNED);
  return { ...found, requests: [...requests] };
}

// The demo's meeting from riri that waits for a project, and titles of 2,000 characters for it.
const MEETING_ID = 'riri-3F2A9C1E-DEMO-4B7D-9E21-00000000A001';
const longTitles = { unbroken: 'Ü'.repeat(2_000), words: 'Weekly sync '.repeat(170) };

/** Opens the window at `query`, `width` pixels wide, with the demo's meeting titled `title`. */
async function openWithMeetingTitled(page, url, query, width, title) {
  await page.setViewportSize({ width, height: 700 });
  await page.goto(`${url}?${query}`);
  await page.waitForFunction(() => Boolean(window.__rureMock));
  await page.evaluate(([id, d]) => window.__rureMock.invoke('update_entry', { entryId: id, input: { description: d } }), [MEETING_ID, title]);
}

/** How the meeting's title sits in its row (review, meetings page) or in the flow: its lines, and
 * whether it stays clear of the project picker and the buttons beside or below it. */
async function titleLayout(page, titleSelector, controlsSelector) {
  return page.evaluate(
    ([t, c]) => {
      const title = document.querySelector(t);
      const box = title.getBoundingClientRect();
      const lines = Math.round(box.height / parseFloat(getComputedStyle(title).lineHeight));
      const overlaps = [...document.querySelectorAll(c)].filter((el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && box.left < r.right && r.left < box.right && box.top < r.bottom && r.top < box.bottom;
      });
      return { lines, overlaps: overlaps.map((el) => el.tagName.toLowerCase()) };
    },
    [titleSelector, controlsSelector],
  );
}

/** The names in the page cut with an ellipsis, to one line or to two, whose whole text neither they
 * nor a container around them offer as a hover title, so no user can read them whole. A name too
 * long for any cell is already shortened to its start and an ellipsis in the page; the title must
 * hold the whole name that start belongs to. */
async function cutWithoutTitle(page, selector) {
  return page.locator(selector).evaluateAll((els) =>
    els
      .filter((el) => el.checkVisibility() && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1))
      .filter((el) => {
        const text = el.textContent.trim();
        const holds = (title) => title === text || (text.endsWith('…') && title.length > text.length && title.startsWith(text.slice(0, -1)));
        for (let a = el; a && a !== document.body; a = a.parentElement) if (a.title) return !holds(a.title.trim());
        return true;
      })
      .map((el) => el.textContent.trim().slice(0, 40)),
  );
}

export const tests = [
  {
    name: 'hostile: user texts stay text, colours stay colours and long names stay in their rows in every window',
    async run({ page, url, assert }) {
      const requests = [];
      page.on('request', (r) => {
        if (!r.url().startsWith(url)) requests.push(r.url());
      });
      const tab = (name) => (p) => p.getByRole('tab', { name }).click();
      const views = [
        // Clients & projects: the case twins and the blank names sit in the list; the 10,000-character
        // name is cut in its cell instead of pushing the rate and month columns away.
        ['window=main&lang=en&hostile=1&page=kunden', '[data-view="main"] [role="row"]', 'ACME'],
        // Reports: the clients table keeps its figures in view, the billing and budgets tabs their
        // amounts, ages, "Bill" menus, states and figures, and the export menu stays in the window.
        ['window=main&lang=en&hostile=1&page=berichte', '.report-table .client-name', '株式会社テスト開発'],
        ['window=main&lang=en&hostile=1&page=berichte', '.report-table .client-name', '株式会社テスト開発', tab(/^Billing/)],
        ['window=main&lang=en&hostile=1&page=berichte', '.report-table .client-name', '株式会社テスト開発', tab(/^Budgets/)],
        ['window=main&lang=en&hostile=1&page=berichte', '.report-table .client-name', '株式会社テスト開発', (p) => p.getByRole('button', { name: 'Export …' }).click()],
        ['window=main&lang=de&hostile=1&page=eintraege', '[data-view="main"] [role="row"]', 'شركة الاختبار'],
        ['window=main&lang=en&hostile=1&page=einstellungen&pane=webhooks', '[data-view="main"]', '</script>'],
        ['window=panel&lang=en&hostile=1', '[data-view="panel"] .timer-row', '<img src=x'],
        ['window=mini&lang=en&hostile=1', '[data-view="mini"]', null],
      ];
      for (const [i, [query, ready, shown, act]] of views.entries()) {
        await page.goto(`${url}?${query}`);
        await page.locator(ready).first().waitFor();
        if (shown) await page.getByText(shown).first().waitFor();
        if (act) await act(page);
        // Let the colour dots and the figures of the page's later answers settle.
        await page.waitForTimeout(300);
        const what = `view ${i}: ${query}`;
        assert.deepEqual(await escapes(page, requests), { ran: null, injected: 0, wide: [], requests: [] }, what);
        // The reports' panel scrolls, so a name without breaks would push its figures out of sight
        // within it rather than past the window.
        const panel = await page.locator('#report-panel').evaluateAll((ps) => ps.map((p) => [p.scrollWidth, p.clientWidth]));
        for (const [scroll, client] of panel) assert.ok(scroll <= client, `${what}: the panel is ${scroll} px wide in ${client} px`);
        // An open menu lies in the top layer, which no ancestor clips: it must fit the window
        // itself, and its rows the menu, a long name cut in its row.
        const layers = await page.locator('.zv-popover').evaluateAll((ps) =>
          ps.map((p) => ({ right: p.getBoundingClientRect().right, window: window.innerWidth, scroll: p.scrollWidth, client: p.clientWidth })),
        );
        for (const l of layers) {
          assert.ok(l.right <= l.window, `${what}: a menu reaches ${Math.round(l.right)} px in a window ${l.window} px wide`);
          assert.ok(l.scroll <= l.client, `${what}: a menu's rows are ${l.scroll} px wide in ${l.client} px`);
        }
      }
    },
  },
  {
    name: 'hostile: searching entries finds markup, case twins and right-to-left text as plain text; a direction override keeps to itself',
    async run({ page, url, assert }) {
      await page.goto(`${url}?window=main&lang=en&hostile=1&page=eintraege`);
      // Entry rows, not the day headings or the column heads.
      const entryRows = '[data-view="main"] .row[role="row"]:not(.head)';
      await page.locator(entryRows).first().waitFor();
      const search = page.getByRole('searchbox', { name: 'Search entries' }).or(page.getByRole('textbox', { name: 'Search entries' }));
      // Query, texts that must show (matched in description, client or project), a demo text that must not.
      const cases = [
        ['<IMG SRC=X', ['<img src=x onerror='], 'Documentation'],
        ['acme', ['ACME', 'acme'], 'Documentation'],
        ['الاختبار', ['شركة الاختبار'], 'Documentation'],
        ['{{x}}', ['{{x}} ${x}'], 'Documentation'],
      ];
      for (const [query, shown, hidden] of cases) {
        await search.fill(query);
        await page.waitForFunction(
          ([q, sel]) => document.querySelectorAll(sel).length > 0 && document.activeElement?.value === q,
          [query, entryRows],
        );
        const text = (await page.locator(entryRows).allTextContents()).join('\n');
        for (const t of shown) assert.ok(text.includes(t), `${query}: ${t} missing`);
        assert.ok(!text.includes(hidden), `${query}: ${hidden} shown`);
      }
      // A description with a direction override that never ends keeps to itself: it stays before
      // the client and project, and those still read left to right.
      await search.fill('override');
      const overridden = page.locator(entryRows).filter({ hasText: 'open override' });
      await overridden.waitFor();
      const order = await overridden.evaluate((row) => {
        const meta = row.querySelector('.line-1 .meta');
        const text = meta.firstChild;
        const at = (i) => {
          const range = document.createRange();
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          return range.getBoundingClientRect().left;
        };
        return { descriptionFirst: row.querySelector('.line-1 .name').getBoundingClientRect().left < meta.getBoundingClientRect().left, metaForwards: at(0) < at(2) };
      });
      assert.deepEqual(order, { descriptionFirst: true, metaForwards: true });
      assert.equal(await page.evaluate((p) => window[p] ?? null, PWNED), null);
    },
  },
  {
    name: "hostile: a meeting's title of 2,000 characters keeps to two lines beside its project and buttons in the review, the meetings page and the panel's flow",
    async run({ page, url, assert }) {
      await afternoon(page);
      const views = [
        // Where, the page, how the meeting is shown, its title, and what it must leave clear.
        ['review', 'window=main&lang=en&page=heute&section=review', null, '[data-kind="meeting"] .title', '[data-kind="meeting"] .project *, [data-kind="meeting"] .actions *'],
        ['meetings', 'window=main&lang=en&page=heute', /^Assign/, `[data-entry="${MEETING_ID}"] .title`, `[data-entry="${MEETING_ID}"] .project *, [data-entry="${MEETING_ID}"] .actions *`],
        ['flow', 'window=panel&lang=en', /meeting waits/, '[role="dialog"] .name', '[role="dialog"] [role="combobox"], [role="dialog"] button, [role="dialog"] .time'],
      ];
      for (const [shape, title] of Object.entries(longTitles)) {
        for (const [where, query, opener, titleSelector, controls] of views) {
          await openWithMeetingTitled(page, url, query, where === 'flow' ? 380 : 1000, title);
          if (opener) await page.getByRole('button', { name: opener }).first().click();
          await page.locator(titleSelector).waitFor();
          assert.deepEqual(await titleLayout(page, titleSelector, controls), { lines: 2, overlaps: [] }, `${shape} title in the ${where}`);
        }
      }
    },
  },
  {
    name: 'hostile: the toast that names a meeting of 2,000 characters stays in the window and leaves most of it free, in the panel and the main window',
    async run({ page, url, assert }) {
      await afternoon(page);
      for (const [shape, title] of Object.entries(longTitles)) {
        for (const where of ['panel', 'main']) {
          const panel = where === 'panel';
          const query = panel ? 'window=panel&lang=en' : 'window=main&lang=en&page=heute&section=review';
          await openWithMeetingTitled(page, url, query, panel ? 380 : 1000, title);
          // Ignoring it in the panel's flow, hiding it in the day review: both toasts offer undo.
          if (panel) {
            await page.getByRole('button', { name: /meeting waits/ }).first().click();
            await page.getByRole('button', { name: 'Ignore in Rure', exact: true }).click();
          } else {
            await page.locator('[data-kind="meeting"] .actions button').last().click();
            await page.getByRole('menuitem', { name: 'Hide for this day' }).click();
          }
          // Measured where it comes to rest, once it has slid in.
          await page.locator('.zv-toast').evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
          const placed = await page.evaluate(() => {
            const toast = document.querySelector('.zv-toast').getBoundingClientRect();
            const msg = document.querySelector('.zv-toast .msg');
            const undo = document.querySelector('.zv-toast button').getBoundingClientRect();
            return {
              textInside: msg.getBoundingClientRect().right <= toast.right && msg.scrollWidth <= msg.clientWidth + 1,
              inWindow: toast.top >= 0 && toast.bottom <= innerHeight && toast.left >= 0 && toast.right <= innerWidth,
              mostLeftFree: toast.height <= innerHeight / 2,
              undoInWindow: undo.top >= 0 && undo.bottom <= innerHeight && undo.right <= innerWidth,
            };
          });
          assert.deepEqual(placed, { textInside: true, inWindow: true, mostLeftFree: true, undoInWindow: true }, `${shape} title in the ${where}`);
        }
      }
    },
  },
  {
    name: 'hostile: a delete question that names a project of 100 unbroken characters, or of 10,000 from a synced device, shows the whole name inside the dialog and keeps its buttons in reach',
    async run({ page, url, assert }) {
      await afternoon(page);
      // A name typed at the form's limit, and the fixture's name a peer sent past it.
      const names = [['typed', 'HOSTILE-P9', 'Ü'.repeat(100)], ['synced', 'HOSTILE-P4', null]];
      for (const [shape, projectId, typed] of names) {
        await page.setViewportSize({ width: 900, height: 640 });
        await page.goto(`${url}?window=main&lang=en&hostile=1&page=kunden`);
        await page.waitForFunction(() => Boolean(window.__rureMock));
        const name = await page.evaluate(async ([id, n]) => {
          if (n !== null) await window.__rureMock.invoke('update_project', { projectId: id, input: { name: n } });
          return (await window.__rureMock.invoke('get_catalog', {})).projects.find((p) => p.id === id).name;
        }, [projectId, typed]);
        // The fixture's client bears the same name; its project's row comes after it.
        await page.getByRole('grid', { name: 'Clients & projects' }).getByRole('row', { name, exact: true }).last().click();
        await page.getByRole('button', { name: `More actions for ${name}`, exact: true }).click();
        await page.getByRole('menuitem', { name: 'Delete …' }).click();
        const ask = page.getByRole('alertdialog', { name: `Delete project “${name}”?` });
        await ask.waitFor();
        await ask.evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
        const placed = await ask.evaluate((sheet) => {
          const box = sheet.getBoundingClientRect();
          const heading = sheet.querySelector('h2');
          // A heading taller than its room scrolls in a box of its own inside the sheet.
          let cut = heading;
          while (cut && cut !== sheet && cut.scrollHeight <= cut.clientHeight + 1) cut = cut.parentElement;
          const reader = cut === sheet ? heading : cut;
          const inside = (el) => {
            const r = el.getBoundingClientRect();
            return r.top >= Math.max(box.top, 0) && r.bottom <= Math.min(box.bottom, innerHeight) && r.left >= box.left && r.right <= box.right;
          };
          return {
            wraps: heading.scrollWidth <= heading.clientWidth + 1 && inside(reader),
            scrollsWhenTall: reader === heading || (reader !== sheet && getComputedStyle(reader).overflowY === 'auto'),
            buttonsInside: [...sheet.querySelectorAll('button')].every(inside),
          };
        });
        assert.deepEqual(placed, { wraps: true, scrollsWhenTall: true, buttonsInside: true }, `${shape} name`);
        // The pointer reaches Cancel past the name, and cancelling keeps the project.
        await ask.getByRole('button', { name: 'Cancel' }).click();
        await ask.waitFor({ state: 'detached' });
        const kept = await page.evaluate(async (id) => (await window.__rureMock.invoke('get_catalog', {})).projects.some((p) => p.id === id && p.isActive), projectId);
        assert.equal(kept, true, `${shape} name: the project stays`);
      }
    },
  },
  {
    name: "hostile: the switch-or-parallel question breaks a long unbroken project name inside its message, where it would run out of the dialog to the side, in the main window and the panel",
    async run({ page, url, assert }) {
      await afternoon(page);
      // A name typed at the form's limit, started from the project's page while a demo timer runs,
      // and the fixture's name a peer sent past it, started from the panel beside the fixture's timer.
      const starts = [
        ['typed', 'window=main&lang=en&page=kunden', { width: 900, height: 640 }, async (name) => {
          await page.getByRole('grid', { name: 'Clients & projects' }).getByRole('row', { name, exact: true }).click();
          await page.getByRole('button', { name: 'Start', exact: true }).last().click();
        }],
        ['synced', 'window=panel&lang=en&hostile=1', { width: 380, height: 600 }, async (name) => {
          await page.locator('form .zv-picker button[aria-haspopup="listbox"]').click();
          await page.getByRole('listbox').getByRole('option').filter({ hasText: name }).first().click();
          await page.getByRole('button', { name: 'Start', exact: true }).click();
        }],
      ];
      for (const [shape, query, size, start] of starts) {
        await page.setViewportSize(size);
        await page.goto(`${url}?${query}`);
        await page.waitForFunction(() => Boolean(window.__rureMock));
        const name = await page.evaluate(async (typed) => {
          const { projects } = await window.__rureMock.invoke('get_catalog', {});
          if (!typed) return projects.find((p) => p.id === 'HOSTILE-P4').name;
          const name = 'Ü'.repeat(100);
          const p = projects.find((x) => x.isActive && x.clientId && !x.id.startsWith('RURE-INTERNAL'));
          await window.__rureMock.invoke('update_project', { projectId: p.id, input: { name } });
          return name;
        }, shape === 'typed');
        await start(name);
        const ask = page.getByRole('alertdialog');
        await ask.waitFor();
        await ask.evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
        const placed = await ask.evaluate((sheet) => {
          const box = sheet.getBoundingClientRect();
          const body = sheet.querySelector('.zv-dialog-body');
          const msg = body.querySelector('p');
          // Where the message's last character sits.
          const range = document.createRange();
          range.setStart(msg.firstChild, msg.firstChild.length - 1);
          range.setEnd(msg.firstChild, msg.firstChild.length);
          const end = range.getBoundingClientRect();
          return {
            wraps: body.scrollWidth <= body.clientWidth + 1,
            questionInView: msg.textContent.endsWith('or start it in parallel?') && end.right <= box.right && end.left >= box.left,
            buttonsInside: [...sheet.querySelectorAll('button')].every((b) => {
              const r = b.getBoundingClientRect();
              return r.top >= 0 && r.bottom <= innerHeight && r.left >= box.left && r.right <= box.right;
            }),
          };
        });
        assert.deepEqual(placed, { wraps: true, questionInView: true, buttonsInside: true }, `${shape} name`);
        await ask.getByRole('button', { name: 'Cancel' }).click();
        await ask.waitFor({ state: 'detached' });
      }
    },
  },
  {
    name: 'hostile: a running timer\'s client and project read in their order beside each other whatever their direction',
    async run({ page, url, assert }) {
      await openMain(page, url, 'en');
      // Two Hebrew names side by side, and a client that leaves an override open before a Latin project.
      const cases = [
        ['לקוח', 'אתר'],
        ['ACME\u202E', 'Quayside'],
      ];
      for (const [client, project] of cases) {
        const stored = await page.evaluate(async ([client, project]) => {
          const mock = window.__rureMock;
          const clientId = await mock.invoke('create_client', { input: { name: client, hourlyRate: 10, color: '#A6A8C4', currencyCode: 'EUR', roundingIncrementMinutes: null, roundingMode: null } });
          const input = { clientId, name: project, projectDescription: null, hourlyRate: 0, billableDefault: true, roundingIncrementMinutes: null, roundingMode: null, budgetType: null, budgetAmount: 0, budgetPeriod: null };
          const projectId = await mock.invoke('create_project', { input });
          await mock.invoke('start_timer', { request: { projectId, description: 'Call', mode: 'parallel', backdateToUntracked: false, source: 'panel' } });
          const catalog = await mock.invoke('get_catalog');
          return [catalog.clients.find((c) => c.id === clientId)?.name, catalog.projects.find((p) => p.id === projectId)?.name];
        }, [client, project]);
        assert.deepEqual(stored, [client, project], 'the names are kept as typed, marks and all');
        const line = page.locator('.timer-row .meta').filter({ hasText: project }).first();
        await line.waitFor();
        // Where each character of both names stands: the client's before the project's, and the
        // Latin project's letters left to right.
        const at = await line.evaluate((el, [client, project]) => {
          const node = [...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.data.includes(project));
          const left = (from, length) => {
            const r = document.createRange();
            r.setStart(node, from);
            r.setEnd(node, from + length);
            return r.getBoundingClientRect().left;
          };
          const c = node.data.indexOf(client);
          const p = node.data.indexOf(project, c + client.length);
          return { client: left(c, 1), project: left(p, 1), letters: [...project].map((_, i) => left(p + i, 1)) };
        }, [client, project]);
        assert.ok(at.client < at.project, `${JSON.stringify(client)} stands left of ${JSON.stringify(project)}: ${JSON.stringify(at)}`);
        if (/^[A-Za-z]+$/.test(project)) {
          assert.deepEqual([...at.letters].sort((a, b) => a - b), at.letters, `${project} reads left to right: ${JSON.stringify(at)}`);
        }
      }
    },
  },
  {
    name: 'hostile: a client name that leaves an override open keeps the month and times after it in a project\'s heading in order',
    async run({ page, url, assert }) {
      await openMain(page, url, 'en', '&page=kunden');
      await page.evaluate(async () => {
        const mock = window.__rureMock;
        const clientId = await mock.invoke('create_client', { input: { name: 'Harbour\u202E', hourlyRate: 10, color: '#A6A8C4', currencyCode: 'EUR', roundingIncrementMinutes: null, roundingMode: null } });
        const input = { clientId, name: 'Quayfront', projectDescription: null, hourlyRate: 0, billableDefault: true, roundingIncrementMinutes: null, roundingMode: null, budgetType: null, budgetAmount: 0, budgetPeriod: null };
        await mock.invoke('create_project', { input });
      });
      await page.getByRole('row').filter({ hasText: 'Quayfront' }).first().click();
      const sub = page.locator('p.sub').filter({ hasText: 'Harbour' });
      await sub.waitFor();
      // The letters after the client's name (the month, its time) stand left to right.
      const lefts = await sub.evaluate((el) => {
        const node = [...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.data.includes('Harbour'));
        const from = node.data.indexOf(' · ', node.data.indexOf('Harbour')) + 3;
        const out = [];
        for (let i = from; i < Math.min(node.data.length, from + 6); i += 1) {
          const r = document.createRange();
          r.setStart(node, i);
          r.setEnd(node, i + 1);
          out.push(Math.round(r.getBoundingClientRect().left));
        }
        return { text: node.data, out };
      });
      assert.deepEqual([...lefts.out].sort((a, b) => a - b), lefts.out, `${JSON.stringify(lefts.text)} reads left to right after the name: ${lefts.out}`);
    },
  },
  {
    name: "hostile: a client's or project's name cut short in the panel's client tree reads whole in its hover title, as a running timer's does",
    async run({ page, url, assert }) {
      await page.setViewportSize({ width: 380, height: 700 });
      await page.goto(`${url}?window=panel&lang=en&hostile=1`);
      const longClient = page.locator('[data-view="panel"] [data-client="HOSTILE-C4"]');
      await longClient.locator('.toggle').click();
      await longClient.locator('.project-row').first().waitFor();
      for (const [what, selector] of [
        ['client rows', '[data-view="panel"] .client-row .name'],
        ['project rows', '[data-view="panel"] .project-row .name'],
        ['running timers', '[data-view="panel"] .timer-row .body > span'],
      ]) {
        assert.ok((await page.locator(selector).count()) > 0, `${what}: shown`);
        assert.deepEqual(await cutWithoutTitle(page, selector), [], `${what}: cut names without their whole text`);
      }
      const cut = await longClient.locator('.client-row .name').evaluate((el) => el.scrollWidth > el.clientWidth);
      assert.ok(cut, 'the long client name is cut in its row');
    },
  },
  {
    name: "hostile: a project's or its client's name cut short among the project picker's options reads whole in its hover title",
    async run({ page, url, assert }) {
      await page.setViewportSize({ width: 380, height: 700 });
      await page.goto(`${url}?window=panel&lang=en&hostile=1`);
      await page.locator('form .zv-picker button[aria-haspopup="listbox"]').click();
      const long = page.getByRole('listbox').getByRole('option').filter({ hasText: 'ÜÜÜÜ' });
      await long.first().waitFor();
      const selector = '[role="listbox"] [role="option"] .line-1';
      assert.ok(await long.first().locator('.line-1').first().evaluate((el) => el.scrollWidth > el.clientWidth), 'the long name is cut in its option');
      assert.deepEqual(await cutWithoutTitle(page, selector), [], 'cut names without their whole text');
    },
  },
  {
    name: "hostile: a project's name cut short in the palette's rows, in a row's title or its second line, reads whole in its hover title",
    async run({ page, url, assert }) {
      await page.goto(`${url}?window=main&lang=en&hostile=1&page=heute`);
      // The mock is there before the main window has mounted and taken its shortcuts: a Ctrl+K
      // pressed in between opens nothing.
      await page.locator('[data-view="main"]').waitFor();
      await page.keyboard.press('Control+k');
      await page.getByRole('combobox', { name: 'Search and commands' }).fill('ÜÜÜ');
      const rows = page.getByRole('listbox').getByRole('option').filter({ hasText: 'ÜÜÜÜ' });
      await rows.first().waitFor();
      const selector = '[role="listbox"] .row-title, [role="listbox"] .row-meta';
      const cut = await page.locator(selector).evaluateAll((els) => els.filter((el) => el.scrollWidth > el.clientWidth).length);
      assert.ok(cut > 0, 'the long name is cut in its rows');
      assert.deepEqual(await cutWithoutTitle(page, selector), [], 'cut names without their whole text');
    },
  },
  {
    name: "hostile: a client's or project's name cut short on the reports' billing and budgets tabs, or among a client's projects in the clients table, reads whole in its hover title",
    async run({ page, url, assert }) {
      // Mid-month: the long-named client's entries lie up to two days back, which on the first
      // of a month fell in the month before and left its row out of this month's report.
      await page.clock.setFixedTime(new Date(2027, 0, 15, 12));
      await page.goto(`${url}?window=main&lang=en&hostile=1&page=berichte`);
      const views = [
        ['billing', /^Billing/, '.report-table.billing .client-name'],
        ['budgets', /^Budgets/, '.budget .project-name, .budget .client'],
        ['clients table', /^Period/, '.report-table tr.project .project-name'],
      ];
      for (const [what, tab, selector] of views) {
        await page.getByRole('tab', { name: tab }).click();
        if (what === 'clients table') {
          const long = page.locator('.report-table tr.client[data-client="HOSTILE-C4"]');
          await long.getByRole('button', { name: /^Show projects of/ }).click();
        }
        await page.locator(selector).first().waitFor();
        const cut = await page.locator(selector).evaluateAll((els) => els.filter((el) => el.scrollHeight > el.clientHeight + 1).length);
        assert.ok(cut > 0, `${what}: the long name is cut in its row`);
        assert.deepEqual(await cutWithoutTitle(page, selector), [], `${what}: cut names without their whole text`);
      }
    },
  },
];
