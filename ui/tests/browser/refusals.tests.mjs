// What the user sees when the native side refuses what they asked for, flow by flow, in a German
// window with a German refusal text: the text itself (never a key, never "[object Object]"), in
// the flow's own place; the form or dialog stays with what was typed; nothing keeps spinning; a
// switch shows the stored value again.

import { readFileSync } from 'node:fs';
import { addEntry, openMain } from './main.tests.mjs';

const de = JSON.parse(readFileSync(new URL('../../../texts/de.json', import.meta.url), 'utf8'));
const kitDe = JSON.parse(readFileSync(new URL('../../src/kit/texts/de.json', import.meta.url), 'utf8'));
const t = (key, ...args) => {
  let i = 0;
  return de[key].replace(/%(?:(\d)\$)?(?:@|lld)/g, (_m, n) => String(args[n ? Number(n) - 1 : i++]));
};

const refuse = (page, command, text, kind) =>
  page.evaluate(([c, x, k]) => window.__rureMock.refuse(c, x, k), [command, text, kind]);
const toast = (page, text) => page.locator('.zv-toast', { hasText: text }).or(page.getByText(text, { exact: true })).first().waitFor();
const notBusy = async (assert, button) => assert.equal(await button.getAttribute('aria-busy'), null, 'no spinner left');

/** A switch that was not stored: the error toast, and the switch as it was. */
async function switchSpringsBack(page, assert, control, text) {
  const before = await control.getAttribute('aria-checked');
  await control.click();
  await toast(page, `${t('common.error')} — ${text}`);
  await page.waitForFunction(
    ([el, want]) => el.getAttribute('aria-checked') === want,
    [await control.elementHandle(), before],
  );
}

/**
 * A flow in a dialog of the main window whose submit is refused: the refusal under the form, the
 * typed value still in its field, the submit button without its spinner.
 */
function dialogRow({ flow, command, kind, query, start, title, field, value, complete, submit }) {
  return {
    flow,
    command,
    kind,
    open: query,
    async act(page) {
      await start?.(page);
      const dialog = page.getByRole('dialog', { name: title });
      await dialog.getByLabel(field, { exact: true }).fill(value);
      await complete?.(page, dialog);
      const button = dialog.getByRole('button', { name: submit, exact: true });
      await button.click();
      return { dialog, button };
    },
    async check(page, assert, text, { dialog, button }) {
      await dialog.getByRole('alert').filter({ hasText: text }).waitFor();
      assert.equal(await dialog.getByLabel(field, { exact: true }).inputValue(), value);
      await notBusy(assert, button);
    },
  };
}

// One row per flow: where it starts (a main-window query, or a function), which command is refused (and how), what the user does, and
// what must hold afterwards. `act` returns what it needs for `check`.
const flows = [
  dialogRow({
    flow: 'adding time keeps the dialog and the draft and shows the refusal under the form',
    command: 'add_manual_entry',
    query: 'page=heute',
    start: (page) => page.keyboard.press('Control+n'),
    title: t('main.nachtragen.title'),
    field: t('entry.description.title'),
    value: 'Angebot schreiben',
    async complete(page, dialog) {
      await dialog.locator('.zv-picker button').first().click();
      await page.getByRole('option').filter({ hasNotText: t('main.picker.newProject') }).first().click();
    },
    submit: t('main.nachtragen.submit'),
  }),
  {
    flow: 'an entry edit refused while editing shows why, and closing asks to keep or discard it',
    command: 'update_entry',
    async open(page, url) {
      await openMain(page, url, 'de');
      await addEntry(page, 'Morgenrunde', '09:00', '10:00');
    },
    async act(page) {
      await page.locator('[data-entry-row]').first().click();
      const pane = page.getByRole('complementary', { name: t('main.entry.title') });
      await pane.getByLabel(t('entry.description.title')).fill('Morgenrunde mit Kunde');
      return { pane };
    },
    async check(page, assert, text, { pane }) {
      await pane.getByText(text, { exact: true }).waitFor();
      await pane.getByText(kitDe['save.error']).waitFor();
      await page.keyboard.press('Escape');
      const question = page.getByRole('alertdialog').filter({ hasText: t('main.entry.unsaved.title') });
      await question.getByText(t('main.entry.unsaved.message', text)).waitFor();
      await question.getByRole('button', { name: t('main.entry.unsaved.keep') }).click();
      assert.equal(await pane.getByLabel(t('entry.description.title')).inputValue(), 'Morgenrunde mit Kunde', 'the edit is still there');
    },
  },
  dialogRow({
    flow: 'a new client that cannot be sent keeps the sheet and the name',
    command: 'create_client',
    kind: 'transport',
    query: 'page=kunden&section=newclient',
    title: t('main.kunden.new.client'),
    field: t('main.kunden.field.name'),
    value: 'Hafenlabor',
    submit: t('main.kunden.new.clientSubmit'),
  }),
  dialogRow({
    flow: 'a refused new project keeps the dialog and the name',
    command: 'create_project',
    query: 'page=kunden&section=newproject-none',
    title: t('main.kunden.new.project'),
    field: t('main.kunden.field.name'),
    value: 'Relaunch',
    submit: t('main.kunden.new.projectSubmit'),
  }),
  {
    flow: 'the automatic update check that was not stored springs back and says "not saved"',
    command: 'update_settings',
    open: 'page=einstellungen&pane=about',
    async act(page) {
      return { control: page.getByRole('switch', { name: kitDe['updates.auto'] }) };
    },
    async check(page, assert, text, { control }) {
      await switchSpringsBack(page, assert, control, text);
      await page.locator('.zv-pane .zv-save').getByText(kitDe['save.error']).waitFor();
    },
  },
  {
    flow: 'a switch on the panel\'s finish page that was not stored springs back',
    command: 'update_settings',
    async open(page, url) {
      await page.goto(`${url}?window=panel&lang=de&onboarding=1&empty=1`);
      await page.locator('[data-view="panel"]').waitFor({ state: 'attached' });
      await page.getByRole('button', { name: t('onboarding.tour.close') }).click();
    },
    async act(page) {
      const finish = page.getByRole('dialog', { name: t('onboarding.finish.titleReady') });
      return { control: finish.getByRole('switch', { name: t('onboarding.finish.reminder'), exact: true }) };
    },
    async check(page, assert, text, { control }) {
      await switchSpringsBack(page, assert, control, text);
    },
  },
  {
    flow: 'a panel period the native side refuses goes back to the one it still counts',
    command: 'panel_set_period',
    async open(page, url) {
      await page.goto(`${url}?window=panel&lang=de`);
      const picker = page.getByRole('group', { name: t('reports.period') });
      await picker.getByRole('button', { name: kitDe['period.prev'] }).click();
      await page.waitForFunction(() => window.__rureMock.calls('panel_set_period').length === 1);
    },
    async act(page) {
      const picker = page.getByRole('group', { name: t('reports.period') });
      const counted = await picker.innerText();
      await picker.getByRole('button', { name: kitDe['period.prev'] }).click();
      return { picker, counted };
    },
    async check(page, assert, _text, { picker, counted }) {
      await page.waitForFunction(() => window.__rureMock.calls('panel_set_period').length === 2);
      await page.waitForFunction(([el, want]) => el.innerText === want, [await picker.elementHandle(), counted]);
    },
  },
  {
    flow: 'a refused export is reported as an error toast',
    command: 'export_report_csv',
    open: 'page=berichte',
    async act(page) {
      await page.getByRole('button', { name: t('main.berichte.export') }).click();
      await page.getByRole('menuitem', { name: t('main.berichte.export.csv') }).click();
      return {};
    },
    async check(page, assert, text) {
      await toast(page, `${t('common.error')} — ${text}`);
    },
  },
  {
    flow: 'a refused backup shows its text in the pane and the pane stays usable',
    command: 'backup_create',
    open: 'page=einstellungen&pane=backup',
    async act(page) {
      const button = page.getByRole('button', { name: t('backup.manual.create') });
      await button.click();
      return { button };
    },
    async check(page, assert, text, { button }) {
      await page.getByRole('alert').filter({ hasText: text }).waitFor();
      assert.equal(await button.isEnabled(), true);
    },
  },
  {
    flow: 'a refused restore shows its text and does not ask to quit',
    command: 'backup_restore',
    open: 'page=einstellungen&pane=backup&backupEncrypted=0',
    async act(page) {
      await page.getByRole('button', { name: t('backup.manual.restore') }).click();
      await page.getByRole('button', { name: t('backup.restore.confirm.restore'), exact: true }).click();
      return {};
    },
    async check(page, assert, text) {
      await page.getByRole('alert').filter({ hasText: text }).waitFor();
      assert.equal(await page.getByRole('button', { name: t('backup.restored.quit') }).count(), 0);
      assert.equal(await page.getByRole('button', { name: t('backup.manual.restore') }).isEnabled(), true);
    },
  },
  {
    flow: 'a refused webhook shows the refusal in the editor and keeps what was typed',
    command: 'save_webhook',
    open: 'page=einstellungen&pane=webhooks&empty=1',
    async act(page) {
      await page.getByRole('button', { name: t('webhook.add') }).click();
      await page.getByLabel('Name', { exact: true }).fill('Brücke');
      await page.getByLabel('Adresse', { exact: true }).fill('https://hooks.example.invalid/in');
      return {};
    },
    async check(page, assert, text) {
      await page.locator('[data-webhook-error]').getByText(text).waitFor();
      assert.equal(await page.getByLabel('Name', { exact: true }).inputValue(), 'Brücke');
      assert.equal(await page.getByLabel('Adresse', { exact: true }).inputValue(), 'https://hooks.example.invalid/in');
      assert.equal(await page.locator('.zv-webhook-row').count(), 0, 'nothing was listed as saved');
    },
  },
  {
    flow: 'a refused sample delivery reads "Fehler: " and the refusal',
    command: 'test_webhook',
    open: 'page=einstellungen&pane=webhooks',
    async act(page) {
      await page.locator('.zv-webhook-row', { hasText: 'Rechnungsbrücke' }).click();
      const button = page.getByRole('button', { name: kitDe['webhook.sendSample'] });
      await button.click();
      return { button };
    },
    async check(page, assert, text, { button }) {
      await page.getByText(t('webhook.test.error', text), { exact: true }).waitFor();
      await notBusy(assert, button);
    },
  },
];

export const tests = flows.map((row) => ({
  name: `refusals: ${row.flow}`,
  async run({ page, url, assert }) {
    const text = `Abgelehnt (${row.command}): bitte später erneut versuchen.`;
    // A text opens the main window with that query, in the afternoon (see `openMain`).
    if (typeof row.open === 'string') await openMain(page, url, 'de', `&${row.open}`);
    else await row.open(page, url);
    await page.waitForFunction(() => Boolean(window.__rureMock));
    await refuse(page, row.command, text, row.kind ?? 'refused');
    const found = await row.act(page);
    await row.check(page, assert, text, found);
    const body = await page.locator('body').innerText();
    assert.ok(!/\[object |undefined|main\.|settings\./.test(body), 'no raw value or text key on the page');
  },
}));
