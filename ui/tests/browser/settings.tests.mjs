// The settings page against the development mock, in English and German: search and highlight,
// leaving with Escape, the save state, the panes' flows and the dialogs they open.
import { holdKey } from './harness.mjs';

import { keyMods, pressAsLayout } from './harness.mjs';

const texts = {
  en: {
    search: 'Search settings',
    matching: 'Matching settings',
    currency: 'Default currency',
    tracking: 'Tracking',
    noResult: 'No setting found',
    saving: 'Saving …',
    saved: 'Saved automatically',
    notSaved: 'Not saved',
    launch: 'Launch at login',
    autoUpdates: 'Automatically check for updates',
    dark: 'Dark',
    error: 'Error',
    agents: 'AI sessions',
    general: 'General',
    companion: 'Rozad Azozar',
    toggle: 'Show or hide Rure',
    askAfter: 'Ask after',
    thirty: '30 minutes',
    askIdle: 'Ask when I am inactive',
    nudge: 'Remind me when I work without a timer',
    capture: 'Capture activity',
    capturePrompt: 'Enable activity capture?',
    without: 'Continue without',
    addWebhook: 'Add Webhook',
    name: 'Name',
    address: 'Address',
    incomplete: 'Enter a name, an https:// URL and at least one event — then the webhook is saved.',
    demoHook: 'Invoicing bridge',
    deliveryLog: 'Delivery log',
    attempts: ['1 attempt', '2 attempts'],
    removeSecret: 'Remove',
    secretRemoved: 'removed when saved',
    sendFeedback: 'Send feedback …',
    message: 'What happened?',
    tooLong: 'Please keep it under 8000 characters.',
    send: 'Send',
    includeSystem: 'Include version and system',
    thanks: 'Thank you! It arrived – we read every message ourselves.',
    since: 'New since your last update',
    fromTo: 'From 0.19.1 to 0.19.4',
    newest: 'Settings you can search',
    older: 'Settings search',
    continue: 'Continue',
    restore: 'Restore…',
    restoreTitle: 'Restore backup?',
    restoreConfirm: 'Restore',
    decrypt: 'Decrypt backup',
    password: 'Password',
    cancel: 'Cancel',
    quit: 'Quit Rure',
    panes: ['General', 'Keyboard shortcuts', 'Tray & panel', 'Tracking', 'AI sessions', 'riri & zuruz', 'Rozad Azozar', 'MCP', 'Webhooks', 'Backup', 'Reset', 'Help & community', 'About Rure'],
  },
  de: {
    search: 'Einstellungen durchsuchen',
    matching: 'Passende Einstellungen',
    currency: 'Standardwährung',
    tracking: 'Erfassung',
    noResult: 'Keine Einstellung gefunden',
    saving: 'Sichert …',
    saved: 'Automatisch gesichert',
    notSaved: 'Nicht gesichert',
    launch: 'Beim Anmelden starten',
    autoUpdates: 'Automatisch nach Updates suchen',
    dark: 'Dunkel',
    error: 'Fehler',
    agents: 'KI-Sitzungen',
    general: 'Allgemein',
    companion: 'Rozad Azozar',
    toggle: 'Rure ein- oder ausblenden',
    askAfter: 'Fragen nach',
    thirty: '30 Minuten',
    askIdle: 'Bei Inaktivität fragen',
    nudge: 'Erinnern, wenn ich ohne Timer arbeite',
    capture: 'Aktivität erfassen',
    capturePrompt: 'Aktivitätserfassung einschalten?',
    without: 'Ohne fortfahren',
    addWebhook: 'Webhook hinzufügen',
    name: 'Name',
    address: 'Adresse',
    incomplete: 'Gib einen Namen, eine https://-Adresse und mindestens ein Ereignis ein — dann wird der Webhook gespeichert.',
    demoHook: 'Rechnungsbrücke',
    deliveryLog: 'Zustellprotokoll',
    attempts: ['1 Versuch', '2 Versuche'],
    removeSecret: 'Entfernen',
    secretRemoved: 'wird beim Speichern entfernt',
    sendFeedback: 'Rückmeldung senden …',
    message: 'Was ist passiert?',
    tooLong: 'Bitte bleib unter 8000 Zeichen.',
    send: 'Senden',
    includeSystem: 'Version und System mitsenden',
    thanks: 'Danke! Es ist angekommen – wir lesen jede Nachricht selbst.',
    since: 'Neu seit deinem letzten Update',
    fromTo: 'Von 0.19.1 bis 0.19.4',
    newest: 'Einstellungen durchsuchen',
    older: 'Einstellungssuche',
    continue: 'Weiter',
    restore: 'Wiederherstellen…',
    restoreTitle: 'Sicherung wiederherstellen?',
    restoreConfirm: 'Wiederherstellen',
    decrypt: 'Sicherung entschlüsseln',
    password: 'Passwort',
    cancel: 'Abbrechen',
    quit: 'Rure beenden',
    panes: ['Allgemein', 'Tastaturkürzel', 'Tray & Panel', 'Erfassung', 'KI-Sitzungen', 'riri & zuruz', 'Rozad Azozar', 'MCP', 'Webhooks', 'Sicherung', 'Zurücksetzen', 'Hilfe & Community', 'Über Rure'],
  },
};
const langs = ['en', 'de'];

async function openSettings(page, url, lang, query = '') {
  await page.goto(`${url}?window=main&lang=${lang}&entries=0&page=einstellungen${query}`);
  await page.locator('.zv-settings').waitFor();
}
const mock = (page, fn, arg) => page.evaluate(fn, arg);
const calls = (page, name) => mock(page, (n) => window.__rureSettingsMock.calls(n), name);
const lastArgs = (page, name) => mock(page, (n) => window.__rureMock.lastArgs(n), name);
const paneTitle = (page) => page.locator('.zv-pane h2').first();
const saveState = (page) => page.locator('.zv-pane .zv-save').first();
const row = (page, id) => page.locator(`[data-settings-row="${id}"]`);

export const tests = [
  {
    name: 'settings: every pane opens from the side list with its title',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openSettings(page, url, lang);
        const side = page.locator('.zv-settings > .side');
        for (const pane of t.panes) {
          await side.getByRole('button', { name: pane, exact: true }).click();
          await assert.doesNotReject(paneTitle(page).filter({ hasText: pane }).waitFor({ timeout: 5000 }), pane);
        }
      }
    },
  },
  {
    name: 'settings: "eur" finds the default currency; a result reached with Tab and an arrow opens with Enter; Escape clears the search, the next leaves settings',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openSettings(page, url, lang);
        const search = page.getByLabel(t.search);
        await search.fill('eur');
        const first = page.getByRole('listbox', { name: t.matching }).getByRole('option').first();
        assert.ok((await first.innerText()).includes(t.currency));
        await search.press('Enter');
        await row(page, 'currency').and(page.locator('[data-highlighted]')).waitFor();
        assert.equal(await paneTitle(page).innerText(), t.tracking);
        assert.equal(await search.inputValue(), '');

        // Keyboard only: Tab reaches the first result, an arrow the next, Enter opens that one.
        await search.fill('tray');
        await search.press('Tab');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        await row(page, 'tray-label').and(page.locator('[data-highlighted]')).waitFor();
        assert.equal(await row(page, 'panel-mode').and(page.locator('[data-highlighted]')).count(), 0);

        await search.fill('zzzz');
        await page.getByText(t.noResult).waitFor();
        await search.press('Escape');
        assert.equal(await search.inputValue(), '');
        assert.equal(await page.locator('.zv-settings').count(), 1, 'the first Escape only clears');
        await search.press('Escape');
        await page.locator('.zv-settings').waitFor({ state: 'detached' });
      }
    },
  },
  {
    name: 'settings: an Escape an input method takes (key code 229) in the search leaves no settings',
    async run({ page, url, assert }) {
      await openSettings(page, url, 'en');
      const search = page.getByLabel(texts.en.search);
      await search.focus();
      await pressAsLayout(page, { key: 'Escape', code: 'Escape', keyCode: 229 });
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.equal(await page.locator('.zv-settings').count(), 1);
      await search.press('Escape');
      await page.locator('.zv-settings').waitFor({ state: 'detached' });
    },
  },
  {
    name: 'settings: two saves in flight show "Saving …" until both answered; a failed switch springs back, also the update check',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openSettings(page, url, lang, '&pane=general');
        await mock(page, () => window.__rureSettingsMock.hold());
        await page.getByRole('switch', { name: t.launch }).click();
        await page.getByRole('radio', { name: t.dark }).click();
        await saveState(page).getByText(t.saving).waitFor();
        await mock(page, () => window.__rureSettingsMock.release(1));
        await page.waitForTimeout(200);
        assert.ok((await saveState(page).innerText()).includes(t.saving), 'one save still open');
        await mock(page, () => window.__rureSettingsMock.release());
        await saveState(page).getByText(t.saved).waitFor();

        await mock(page, () => window.__rureMock.invoke('update_settings', { patch: { launchAtLogin: false, appearance: 'system' } }));

        for (const [pane, name] of [['general', t.launch], ['about', t.autoUpdates]]) {
          await openSettings(page, url, lang, `&pane=${pane}`);
          await mock(page, () => window.__rureSettingsMock.failNextSave('Disk full'));
          const toggle = page.getByRole('switch', { name });
          const before = await toggle.getAttribute('aria-checked');
          await toggle.click();
          await saveState(page).getByText(t.notSaved).waitFor();
          await page.getByText(`${t.error} — Disk full`).waitFor();
          assert.equal(await toggle.getAttribute('aria-checked'), before, `${pane}: the switch shows the stored value again`);
        }
      }
    },
  },
  {
    name: 'settings: a switch turned on and off again whose answers come in the other order shows and keeps off',
    async run({ page, url, assert }) {
      const t = texts.en;
      await openSettings(page, url, 'en', '&pane=general');
      const toggle = page.getByRole('switch', { name: t.launch });
      const before = await toggle.getAttribute('aria-checked');
      const flipped = before === 'true' ? 'false' : 'true';
      await mock(page, () => window.__rureMock.holdAnswers('update_settings'));
      await toggle.click();
      await page.waitForFunction(() => window.__rureMock.heldAnswers('update_settings') === 1);
      assert.equal(await toggle.getAttribute('aria-checked'), flipped);
      await toggle.click();
      await page.waitForFunction(() => window.__rureMock.heldAnswers('update_settings') === 2);
      // The second change answers first, the first one last.
      await mock(page, () => window.__rureMock.releaseAnswers('update_settings', [1]));
      assert.equal(await toggle.getAttribute('aria-checked'), before);
      await mock(page, () => window.__rureMock.releaseAnswers('update_settings'));
      await saveState(page).getByText(t.saved).waitFor();
      assert.equal(await toggle.getAttribute('aria-checked'), before, 'the switch shows the last choice');
      const stored = await mock(page, async () => (await window.__rureMock.invoke('get_snapshot')).settings.launchAtLogin);
      assert.equal(String(stored), before, 'the last choice is stored');
    },
  },
  {
    name: 'settings: recording Ctrl+Alt+T sets the toggle shortcut once; Escape while recording sends nothing',
    async run({ page, url, assert }) {
      await openSettings(page, url, 'en', '&pane=shortcuts');
      const recorder = page.locator('[data-settings-row="toggle-shortcut"] .zv-recorder');
      await recorder.click();
      await page.keyboard.press('Escape');
      assert.equal(await calls(page, 'set_toggle_shortcut'), 0);
      await recorder.click();
      await page.keyboard.press('Control+Alt+KeyT');
      await page.locator('[data-hotkey-status]').getByText('Active').waitFor();
      assert.equal(await calls(page, 'set_toggle_shortcut'), 1);
      assert.deepEqual(await lastArgs(page, 'set_toggle_shortcut'), { accelerator: 'Ctrl+Alt+T' });
      assert.ok((await recorder.getAttribute('aria-label')).includes('Ctrl+Alt+T'));
    },
  },
  {
    name: 'settings: recording names the letter the layout types (Ctrl+Alt+A on AZERTY), and AltGr\'s "@" sent as Ctrl+Alt on a German layout records nothing',
    async run({ page, url, assert }) {
      await openSettings(page, url, 'en', '&pane=shortcuts');
      const recorder = page.locator('[data-settings-row="toggle-shortcut"] .zv-recorder');
      await recorder.click();
      const ctrlAlt = keyMods.ctrl | keyMods.alt;
      await pressAsLayout(page, { key: '@', code: 'KeyQ', modifiers: ctrlAlt, text: '@' });
      assert.equal(await calls(page, 'set_toggle_shortcut'), 0, 'AltGr+Q is no shortcut');
      await pressAsLayout(page, { key: 'a', code: 'KeyQ', modifiers: ctrlAlt });
      await page.locator('[data-hotkey-status]').getByText('Active').waitFor();
      assert.deepEqual(await lastArgs(page, 'set_toggle_shortcut'), { accelerator: 'Ctrl+Alt+A' });
      assert.ok((await recorder.getAttribute('aria-label')).includes('Ctrl+Alt+A'));
    },
  },
  {
    name: 'settings: a navigation to "agenttools" highlights the first tool; the companion pane needs the feature',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openSettings(page, url, lang, '&pane=agenttools&section=agent-tools');
        await row(page, 'agent-tools').and(page.locator('[data-highlighted]')).waitFor();
        assert.equal(await paneTitle(page).innerText(), t.agents);
        if (lang === 'en') {
          // Setting a tool up confirms with that tool's own words.
          await row(page, 'agent-tools-codex').getByRole('button', { name: 'Set up' }).click();
          await page.getByRole('alertdialog').getByRole('button', { name: 'Continue', exact: true }).click();
          await page
            .getByText('Codex tracking active — From now on, Rure tracks your Codex sessions automatically. You can turn it off again anytime in Settings.')
            .waitFor();
        }

        await openSettings(page, url, lang, '&pane=companion&companion=0');
        await paneTitle(page).filter({ hasText: t.general }).waitFor();
        assert.equal(await page.locator('.zv-settings > .side').getByRole('button', { name: t.companion }).count(), 0);
      }
    },
  },
  {
    name: 'settings: tracking saves the whole record; the nudge asks about capture afterwards',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openSettings(page, url, lang, '&pane=tracking');
        await page.getByRole('switch', { name: t.askIdle }).click();
        await page.getByLabel(t.askAfter, { exact: true }).click();
        await page.getByRole('menuitemradio', { name: t.thirty }).click();
        await page.waitForFunction(() => window.__rureMock.snapshot().settings.idle.timeoutMinutes === 30);
        assert.deepEqual(await lastArgs(page, 'update_settings'), { patch: { idle: { detectionEnabled: true, timeoutMinutes: 30 } } });

        await page.getByRole('switch', { name: t.capture }).click();
        await page.waitForFunction(() => window.__rureMock.snapshot().settings.activityCaptureEnabled === false);
        await page.getByRole('switch', { name: t.nudge }).click();
        await page.getByText(t.capturePrompt).waitFor();
        assert.equal(await mock(page, () => window.__rureMock.snapshot().settings.nudge.enabled), true, 'the nudge is saved before the question');
        await page.getByRole('button', { name: t.without }).click();
        await page.waitForTimeout(200);
        assert.equal(await mock(page, () => window.__rureMock.snapshot().settings.activityCaptureEnabled), false);
      }
    },
  },
  {
    name: 'settings: an http webhook never saves and says why; https saves after the pause',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openSettings(page, url, lang, '&pane=webhooks&empty=1');
        await page.getByRole('button', { name: t.addWebhook }).click();
        await page.getByLabel(t.name, { exact: true }).fill('Bridge');
        await page.getByLabel(t.address, { exact: true }).fill('http://hooks.example.invalid/in');
        await page.locator('[data-webhook-error]').getByText(t.incomplete).waitFor();
        await page.getByLabel(t.name, { exact: true }).focus();
        await page.waitForTimeout(900);
        assert.equal(await calls(page, 'save_webhook'), 0);

        // The pause is measured in the page: a slow test machine may take longer than it between steps.
        await mock(page, () => document.addEventListener('input', () => (window.lastInputAt = Date.now()), true));
        await page.getByLabel(t.address, { exact: true }).fill('https://hooks.example.invalid/in');
        await page.locator('.zv-webhook-row').getByText('Bridge').waitFor();
        assert.equal(await calls(page, 'save_webhook'), 1);
        const [savedAt] = await mock(page, () => window.__rureMock.callTimes('save_webhook'));
        const typedAt = await mock(page, () => window.lastInputAt);
        assert.ok(savedAt - typedAt >= 600, `not before the pause (${savedAt - typedAt} ms)`);
        const sent = (await lastArgs(page, 'save_webhook')).input;
        assert.deepEqual([sent.id, sent.url, sent.events, sent.secret], [null, 'https://hooks.example.invalid/in', ['time_entry_created'], null]);
        assert.equal(await page.locator('[data-webhook-error]').count(), 0);
      }
    },
  },
  {
    name: 'settings: the delivery log counts one attempt in the singular and more in the plural',
    async run({ page, url, assert }) {
      for (const lang of ['en', 'de']) {
        const t = texts[lang];
        await openSettings(page, url, lang, '&pane=webhooks');
        await page.locator('.zv-webhook-row', { hasText: t.demoHook }).click();
        const log = page.getByRole('table', { name: t.deliveryLog });
        await log.getByText(t.attempts[1], { exact: true }).waitFor();
        // The demo's log: a retrying delivery after its second attempt, two delivered at the first.
        assert.equal(await log.getByText(t.attempts[0], { exact: true }).count(), 2, lang);
      }
    },
  },
  {
    name: 'settings: the webhooks pane reloads its list and the delivery log when data changed, not on every snapshot',
    async run({ page, url, assert }) {
      await openSettings(page, url, 'en', '&pane=webhooks&clock=off');
      await page.locator('.zv-webhook-row', { hasText: texts.en.demoHook }).click();
      await page.getByRole('table', { name: 'Delivery log' }).waitFor();
      await page.waitForTimeout(200);
      const sent = (name) => mock(page, (n) => window.__rureMock.calls(n).length, name);
      const counts = () => Promise.all([sent('list_webhooks'), sent('list_webhook_deliveries')]);
      const [lists, logs] = await counts();
      await mock(page, () => (window.__rureMock.publish(false), window.__rureMock.publish(false)));
      await page.waitForTimeout(300);
      assert.deepEqual(await counts(), [lists, logs], 'a snapshot without a data change reloads nothing');
      await mock(page, () => window.__rureMock.publish(true));
      await page.waitForFunction(
        ([l, d]) => window.__rureMock.calls('list_webhooks').length === l + 1 && window.__rureMock.calls('list_webhook_deliveries').length === d + 1,
        [lists, logs],
      );
    },
  },
  {
    name: 'settings: a webhook with a long unbroken name and a long address keeps both inside its row, clear of its badge',
    async run({ page, url, assert }) {
      await openSettings(page, url, 'en', '&pane=webhooks&empty=1');
      const name = 'N'.repeat(100);
      const address = `https://hooks.example.invalid/${'p'.repeat(3_000)}`;
      await mock(page, ([n, u]) => {
        window.__rureMock.invoke('save_webhook', { input: { id: null, name: n, url: u, events: ['time_entry_created'], isActive: true, secret: null, retryAttempts: 3, timeoutMs: 30_000 } });
        window.__rureMock.publish(true);
      }, [name, address]);
      await page.locator('.zv-webhook-row').waitFor();
      // Where each text's glyphs end, clipped or not, against the row's badge.
      const layout = await mock(page, () => {
        const row = document.querySelector('.zv-webhook-row');
        const badge = row.querySelector('.zv-tag').getBoundingClientRect();
        const ends = (sel) => {
          const range = document.createRange();
          range.selectNodeContents(row.querySelector(sel));
          const el = row.querySelector(sel).getBoundingClientRect();
          return { text: Math.round(range.getBoundingClientRect().right), box: Math.round(el.right), clips: getComputedStyle(row.querySelector(sel)).overflowX !== 'visible' };
        };
        return { badge: Math.round(badge.left), title: ends('.title'), address: ends('.address') };
      });
      for (const part of ['title', 'address']) {
        const { text, box, clips } = layout[part];
        assert.ok(box < layout.badge, `${part} box ends before the badge (${box} < ${layout.badge})`);
        assert.ok(clips || text <= box, `${part} text stays in its box or is cut there (${text} > ${box})`);
      }
      // The whole of both is in the editor.
      await page.locator('.zv-webhook-row').click();
      assert.equal(await page.getByLabel(texts.en.name, { exact: true }).inputValue(), name);
      assert.equal(await page.getByLabel(texts.en.address, { exact: true }).inputValue(), address);
    },
  },
  {
    name: "settings: a held Enter on a webhook's Send sample sends one sample, also once the first one's answer is shown",
    async run({ page, url, assert }) {
      await openSettings(page, url, 'en', '&pane=webhooks');
      await page.locator('.zv-webhook-row', { hasText: texts.en.demoHook }).click();
      await page.getByRole('button', { name: 'Send sample' }).focus();
      await holdKey(page, 'Enter', { afterFirst: () => page.locator('[data-test-result]').waitFor() });
      // A repeat's sample would be asked for at once; the mock records a call a moment after it comes.
      await page.waitForTimeout(300);
      assert.equal((await mock(page, (n) => window.__rureMock.calls(n).length, 'test_webhook')), 1);
    },
  },
  {
    name: 'settings: a long refusal of a sample or of a save wraps inside the webhook editor and the pane keeps its width',
    async run({ page, url, assert }) {
      await openSettings(page, url, 'en', '&pane=webhooks');
      await page.locator('.zv-webhook-row', { hasText: texts.en.demoHook }).click();
      // A transport's text of words and a store's text naming a deep path, neither with a break the layout may use.
      const sampleText = `Network error: ${'x'.repeat(300)}${' word'.repeat(60)}`;
      const saveText = `/home/user/${'d'.repeat(300)}/rure.sqlite is locked`;
      await mock(page, ([a, b]) => (window.__rureMock.refuse('test_webhook', a), window.__rureMock.refuse('save_webhook', b)), [sampleText, saveText]);
      await page.getByRole('button', { name: 'Send sample' }).click();
      await page.locator('[data-test-result]').waitFor();
      await page.getByLabel(texts.en.name, { exact: true }).fill('Invoicing bridge EU');
      await page.getByLabel(texts.en.address, { exact: true }).focus();
      await page.locator('[data-webhook-error]').getByText(saveText).waitFor();
      const layout = await mock(page, () => {
        const ends = (sel) => {
          const el = document.querySelector(sel);
          const range = document.createRange();
          range.selectNodeContents(el);
          return { text: Math.round(range.getBoundingClientRect().right), card: Math.round(el.closest('.zv-group').getBoundingClientRect().right) };
        };
        // Every scrolling box around the editor: none may scroll sideways.
        const wide = [];
        for (let a = document.querySelector('[data-webhook-error]').parentElement; a; a = a.parentElement) {
          if (getComputedStyle(a).overflowX !== 'visible' && a.scrollWidth > a.clientWidth + 1) wide.push(`${a.tagName.toLowerCase()}.${[...a.classList].join('.')}`);
        }
        return { result: ends('[data-test-result]'), error: ends('[data-webhook-error]'), wide };
      });
      for (const part of ['result', 'error']) {
        assert.ok(layout[part].text <= layout[part].card, `${part} text ends inside its card (${layout[part].text} <= ${layout[part].card})`);
      }
      assert.deepEqual(layout.wide, []);
      assert.equal(await page.locator('[data-test-result]').textContent(), `Error: ${sampleText}`);
    },
  },
  {
    name: 'settings: removing a stored webhook secret sends an empty one; a new webhook typed quickly is saved before another shows',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openSettings(page, url, lang, '&pane=webhooks');
        await page.locator('.zv-webhook-row', { hasText: t.demoHook }).click();
        // The mark shows until the save answers: held, so that a slow machine still sees it.
        await mock(page, () => window.__rureSettingsMock.hold());
        await page.getByRole('button', { name: t.removeSecret, exact: true }).click();
        await page.getByText(t.secretRemoved).waitFor();
        await page.waitForFunction(() => window.__rureSettingsMock.calls('save_webhook') === 1);
        await mock(page, () => window.__rureSettingsMock.release());
        await page.getByText(t.secretRemoved).waitFor({ state: 'detached' });
        const removal = (await lastArgs(page, 'save_webhook')).input;
        assert.deepEqual([removal.id, removal.secret, removal.timeoutMs], ['W1-DEMO', '', 10_000]);

        await page.getByRole('button', { name: t.addWebhook }).click();
        await page.getByLabel(t.name, { exact: true }).fill('Quick');
        await page.getByLabel(t.address, { exact: true }).fill('https://quick.example.invalid');
        await page.locator('.zv-webhook-row', { hasText: t.demoHook }).click();
        await page.locator('.zv-webhook-row', { hasText: 'Quick' }).waitFor();
        assert.equal(await page.getByLabel(t.name, { exact: true }).inputValue(), t.demoHook);
        const added = (await lastArgs(page, 'save_webhook')).input;
        assert.deepEqual([added.id, added.name, added.secret], [null, 'Quick', null]);
        await page.waitForTimeout(700);
        assert.equal(await calls(page, 'save_webhook'), 2, 'switching saved the new webhook once');
      }
    },
  },
  {
    name: 'settings: a webhook secret typed with a pause in the middle is stored whole and leaves its field with Tab',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        await openSettings(page, url, lang, '&pane=webhooks');
        await page.locator('.zv-webhook-row', { hasText: texts[lang].demoHook }).click();
        const secret = page.locator('#webhook-secret');
        const saved = await calls(page, 'save_webhook');
        // The pause: the save of what was typed so far has answered (the list is asked for again
        // after it) before the rest is typed.
        await mock(page, () => window.__rureMock.holdAnswers('list_webhooks'));
        await secret.pressSequentially('s3cr');
        await page.waitForFunction(() => window.__rureMock.heldAnswers('list_webhooks') > 0);
        await mock(page, () => window.__rureMock.releaseAnswers('list_webhooks'));
        await secret.pressSequentially('et-2');
        await page.waitForFunction((n) => window.__rureSettingsMock.calls('save_webhook') === n + 2, saved);
        assert.equal((await lastArgs(page, 'save_webhook')).input.secret, 's3cret-2');
        assert.equal(await secret.inputValue(), 's3cret-2');
        await secret.press('Tab');
        await page.waitForFunction(() => document.querySelector('#webhook-secret')?.value === '');
        assert.equal(await calls(page, 'save_webhook'), saved + 2, 'leaving the field sends the stored secret no more');
      }
    },
  },
  {
    name: 'settings: 8,001 feedback characters are refused with the limit; 8,000 are sent without the system line',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openSettings(page, url, lang, '&pane=help');
        await page.getByRole('button', { name: t.sendFeedback }).click();
        const message = page.getByLabel(t.message);
        await message.fill(`  ${'a'.repeat(8001)}  `);
        await page.getByText(t.tooLong).waitFor();
        await page.getByRole('button', { name: t.send, exact: true }).click();
        await page.waitForTimeout(300);
        assert.equal(await calls(page, 'send_feedback'), 0);

        await message.fill('a'.repeat(8000));
        await page.locator('label', { hasText: t.includeSystem }).click();
        assert.equal(await page.getByRole('checkbox', { name: t.includeSystem }).isChecked(), false);
        await page.getByRole('button', { name: t.send, exact: true }).click();
        await page.getByText(t.thanks).waitFor();
        const sent = await lastArgs(page, 'send_feedback');
        assert.equal(sent.message.length, 8000);
        assert.equal(sent.system, null);
        assert.equal(sent.email, null);
        assert.equal(sent.kind, 'bug');
      }
    },
  },
  {
    name: "settings: what's new from 0.19.1 to 0.19.4 opens once; a first start only stores the version",
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await page.addInitScript(() => {
          if (!sessionStorage.getItem('seeded')) {
            localStorage.setItem('rerud.whatsNew.rure.lastSeen', '0.19.1');
            sessionStorage.setItem('seeded', '1');
          }
        });
        await page.goto(`${url}?window=main&lang=${lang}&entries=0&version=0.19.4`);
        const dialog = page.getByRole('dialog', { name: t.since });
        await dialog.waitFor();
        await dialog.getByText(t.fromTo).waitFor();
        assert.equal(await dialog.getByText(t.newest, { exact: true }).count(), 1);
        assert.equal(await dialog.getByText(t.older, { exact: true }).count(), 0, 'the newer line replaces the older one');
        await dialog.getByRole('button', { name: t.continue }).click();
        assert.equal(await page.evaluate(() => localStorage.getItem('rerud.whatsNew.rure.lastSeen')), '0.19.4');
        await page.evaluate(() => localStorage.removeItem('rerud.whatsNew.rure.lastSeen'));

        await page.goto(`${url}?window=main&lang=${lang}&entries=0&version=0.19.4`);
        await page.locator('[data-view="main"]').waitFor();
        await page.waitForFunction(() => localStorage.getItem('rerud.whatsNew.rure.lastSeen') === '0.19.4');
        assert.equal(await page.getByRole('dialog').count(), 0);
        await page.evaluate(() => sessionStorage.removeItem('seeded'));
      }
    },
  },
  {
    name: 'settings: restoring asks the password only for an encrypted file; cancel leaves it, a new question starts empty, blanks around it are dropped',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openSettings(page, url, lang, '&pane=backup&backupEncrypted=0');
        await page.getByRole('button', { name: t.restore }).click();
        await page.getByRole('button', { name: t.restoreConfirm, exact: true }).click();
        await page.getByRole('button', { name: t.quit }).click();
        assert.equal(await page.getByText(t.decrypt).count(), 0);
        assert.deepEqual(await lastArgs(page, 'backup_restore'), { path: '/home/demo/Downloads/rure-demo.rurebackup', password: null });
        assert.equal(await calls(page, 'backup_restore'), 1);

        await openSettings(page, url, lang, '&pane=backup');
        for (let attempt = 0; attempt < 2; attempt += 1) {
          await page.getByRole('button', { name: t.restore }).click();
          await page.getByText(t.restoreTitle).waitFor();
          await page.getByRole('button', { name: t.restoreConfirm, exact: true }).click();
          const prompt = page.getByRole('dialog', { name: t.decrypt });
          await prompt.waitFor();
          assert.equal(await prompt.getByLabel(t.password).inputValue(), '', 'the field starts empty');
          await prompt.getByLabel(t.password).fill('wrong one');
          await prompt.getByRole('button', { name: t.cancel }).click();
          await prompt.waitFor({ state: 'detached' });
        }
        assert.equal(await calls(page, 'backup_restore'), 0);

        // Blanks around the password are not part of it; blanks alone are no password.
        await page.getByRole('button', { name: t.restore }).click();
        await page.getByRole('button', { name: t.restoreConfirm, exact: true }).click();
        const prompt = page.getByRole('dialog', { name: t.decrypt });
        await prompt.getByLabel(t.password).fill(' \t ');
        assert.ok(await prompt.getByRole('button', { name: t.restoreConfirm, exact: true }).isDisabled(), 'blanks only');
        await prompt.getByLabel(t.password).fill(' \trure-demo  ');
        await prompt.getByRole('button', { name: t.restoreConfirm, exact: true }).click();
        await page.getByRole('button', { name: t.quit }).click();
        assert.deepEqual(await lastArgs(page, 'backup_restore'), { path: '/home/demo/Downloads/rure-demo.rurebackup', password: 'rure-demo' });
      }
    },
  },
];
