// The panel's first-run setup inside the real panel window: what the user sees while the setup
// is saved and after it is refused.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import PanelWindow from '../../src/views/panel/PanelWindow.svelte';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { kitText, resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { AppSnapshot } from '../../src/core/wire';
import type { OnboardingResult } from '../../src/core/wire/commands';
import { panelSession } from '../../src/views/panel/session.svelte';
import { cleanUpMounted, mountForTest, settle } from './helpers';

// The panel behind the onboarding shows its totals as soon as the catalog, answered from the
// mock's demo data, holds a startable project: within a test or not, as the machine's speed has
// it. The snapshot carries totals, as the native side's always does.
function snapshot(): AppSnapshot {
  return {
    revision: 1,
    dataRevision: 1,
    timers: [],
    settings: {},
    shell: { os: 'linux', trayAvailable: true, showTrayHint: false, panelMode: 'popover' },
    onboarding: { completed: false, phase: 'setup' },
    panel: {
      clients: [],
      showOnboarding: true,
      firstPlayProjectId: null,
      period: 'day',
      defaultExpandedClientIds: [],
      totals: { baseMinutes: 0, baseEarnings: 0, running: [], currencyCode: 'EUR' },
    },
  } as unknown as AppSnapshot;
}

let target: HTMLElement;
// The panel loads its overlays after the first frame; loaded here once, no test ends while they still load.
beforeAll(() => import('../../src/views/panel/PanelOverlays.svelte'));
/** The snapshot given, with neither a first play nor the finish page asked for. */
function freshPanel(snap: AppSnapshot | null) {
  appStore.snapshot = snap;
  panelSession.onboardingFinish = false;
  panelSession.startFirstPlay = false;
}
beforeEach(() => {
  resetTextsForTests('en');
  freshPanel(snapshot());
  vi.spyOn(appCommands, 'onboardingSetPhase').mockResolvedValue(undefined);
  vi.spyOn(appCommands, 'panelReportHeight').mockResolvedValue(undefined);
  target = document.body.appendChild(document.createElement('div'));
});
afterEach(() => {
  cleanUpMounted();
  freshPanel(null);
  vi.restoreAllMocks();
});

const field = (label: string) => {
  const tag = Array.from(target.querySelectorAll('label')).find((l) => l.textContent?.trim() === uiText(label));
  return tag ? target.querySelector<HTMLInputElement>(`[id="${tag.htmlFor}"]`) : null;
};
const button = (label: string) =>
  Array.from(target.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === uiText(label));

async function type(input: HTMLInputElement | null, text: string) {
  expect(input).not.toBeNull();
  input!.value = text;
  input!.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

/** Types both names (and the rate, when given) and presses the last step's button; the setup is answered by `answer`. */
async function finishSetup(answer: () => Promise<OnboardingResult>, rate?: string) {
  const complete = vi.spyOn(appCommands, 'onboardingCompleteSetup').mockImplementation(answer);
  mountForTest(PanelWindow, { target });
  await settle();
  await type(field('onboarding.first_value.client.a11y'), 'Harbour Labs');
  if (rate !== undefined) await type(field('onboarding.client.rate_a11y'), rate);
  button('common.next')!.click();
  await settle();
  await type(field('onboarding.first_value.project.a11y'), 'Website');
  button('onboarding.setup.finishAndStart')!.click();
  await settle();
  return complete;
}

describe('panel onboarding setup', () => {
  it.each<[string, () => Promise<OnboardingResult>, string]>([
    ['answered not ok', async () => ({ ok: false, entryId: null, error: "Couldn't create: disk full" }), "Couldn't create: disk full"],
    ['failing as a call', async () => Promise.reject('database is locked'), 'database is locked'],
  ])('a setup %s keeps the typed names on the setup page with the error', async (_name, answer, details) => {
    const complete = await finishSetup(answer);
    await vi.waitFor(() => expect(complete).toHaveBeenCalledTimes(1));
    await settle();
    expect(panelSession.onboardingFinish).toBe(false);
    expect(target.textContent).toContain(uiText('onboarding.error.title'));
    expect(target.textContent).toContain(details);
    expect(field('onboarding.first_value.project.a11y')?.value).toBe('Website');
    button('onboarding.tour.back')!.click();
    await settle();
    expect(field('onboarding.first_value.client.a11y')?.value).toBe('Harbour Labs');
  });

  it('a setup being saved cannot be sent a second time, and its success shows the finish page', async () => {
    let answer!: (r: OnboardingResult) => void;
    const complete = await finishSetup(() => new Promise((resolve) => (answer = resolve)));
    // Leaving the finish page while the first answer is awaited gives no second setup.
    button('onboarding.finish.done')?.click();
    await settle();
    button('onboarding.setup.finishAndStart')?.click();
    await settle();
    expect(complete).toHaveBeenCalledTimes(1);
    // The snapshot of the closed onboarding comes before the answer: the setup page stays.
    const closed = snapshot();
    closed.onboarding = { completed: true, phase: 'setup' };
    closed.panel = { ...closed.panel, showOnboarding: false };
    appStore.snapshot = closed;
    await settle();
    expect(field('onboarding.first_value.project.a11y')?.value).toBe('Website');
    answer({ ok: true, entryId: null, error: null });
    await settle();
    expect(panelSession.onboardingFinish).toBe(true);
    expect(panelSession.startFirstPlay).toBe(true);
    expect(target.querySelector('[role="dialog"]')?.textContent).toContain(uiText('onboarding.finish.titleReady'));
  });

  // A first start that did not happen (a question about a running timer cancelled) leaves its
  // project named; a setup run again answers while the snapshot still names that one.
  describe('the first timer after a setup run again', () => {
    const total = { baseMinutes: 0, baseEarnings: 0, running: [] };
    const row = (id: string, name: string) => ({ id, clientId: 'C1', name, totals: total, runningEntryIds: [] });
    function naming(firstPlayProjectId: string, projects = [row('P1', 'Website')]): AppSnapshot {
      const next = snapshot();
      next.panel = {
        ...next.panel,
        firstPlayProjectId,
        totals: { ...total, currencyCode: 'EUR' },
        clients: [{ id: 'C1', name: 'Harbour Labs', color: null, currencyCode: 'EUR', totals: total, projects, hasRunningTimer: false }],
      } as AppSnapshot['panel'];
      return next;
    }
    const startedOn = (start: { mock: { calls: unknown[][] } }) => start.mock.calls.map(([r]) => (r as { projectId: string }).projectId);
    /** Runs the setup for Harbour Labs and the project typed, answered ok. */
    async function setUp(projectName: string) {
      vi.spyOn(appCommands, 'onboardingCompleteSetup').mockResolvedValue({ ok: true, entryId: null, error: null });
      mountForTest(PanelWindow, { target });
      await settle();
      await type(field('onboarding.first_value.client.a11y'), 'Harbour Labs');
      button('common.next')!.click();
      await settle();
      await type(field('onboarding.first_value.project.a11y'), projectName);
      (button('onboarding.setup.useAndStart') ?? button('onboarding.setup.finishAndStart'))!.click();
      await settle();
    }

    it('waits for the snapshot naming the new project and starts it once', async () => {
      freshPanel(naming('P1'));
      const start = vi.spyOn(appCommands, 'startTimer').mockResolvedValue('E1' as never);
      await setUp('Docs');
      expect(startedOn(start)).toEqual([]);
      appStore.snapshot = naming('P2', [row('P1', 'Website'), row('P2', 'Docs')]);
      await settle();
      appStore.snapshot = naming('P2', [row('P1', 'Website'), row('P2', 'Docs')]);
      await settle();
      expect(startedOn(start)).toEqual(['P2']);
    });

    it('starts at once when the setup picked the project already named', async () => {
      freshPanel(naming('P1'));
      const start = vi.spyOn(appCommands, 'startTimer').mockResolvedValue('E1' as never);
      await setUp('Website');
      await vi.waitFor(() => expect(startedOn(start)).toEqual(['P1']));
    });
  });

  it.each<[string, string, () => string]>([
    ['a negative rate', '-5', () => uiText('onboarding.client.rate_invalid')],
    ['a rate above 1,000,000', '2,000,000', () => uiText('onboarding.client.rate_invalid')],
    ['text that is no amount', '95 EUR', () => kitText('amount.invalid')],
  ])('%s keeps the setup on the client step with the typed rate and a message', async (_name, typed, message) => {
    const complete = vi.spyOn(appCommands, 'onboardingCompleteSetup');
    mountForTest(PanelWindow, { target });
    await settle();
    await type(field('onboarding.first_value.client.a11y'), 'Harbour Labs');
    await type(field('onboarding.client.rate_a11y'), typed);
    button('common.next')!.click();
    await settle();
    expect(field('onboarding.first_value.project.a11y')).toBeNull();
    expect(field('onboarding.client.rate_a11y')?.value).toBe(typed);
    expect(target.textContent).toContain(message());
    expect(complete).not.toHaveBeenCalled();
  });

  it('a rate of 1,000,000 is still taken and sent on as a plain number', async () => {
    const complete = await finishSetup(async () => ({ ok: true, entryId: null, error: null }), '1,000,000');
    expect(complete).toHaveBeenCalledWith(expect.objectContaining({ hourlyRateText: '1000000' }));
  });

  // A snapshot built before the native side took the page's move still names the phase left.
  const shownView = () => target.querySelector('[data-onboarding]')?.getAttribute('data-onboarding');
  const withPhase = (phase: string) => {
    const next = snapshot();
    next.revision = (appStore.snapshot?.revision ?? 0) + 1;
    next.onboarding = { completed: false, phase };
    return next;
  };
  it.each<[string, string, string, string]>([
    ['the welcome page opens the setup', 'quickTrack', 'main.first.client.action', 'setup'],
    ['the setup goes back to the welcome page', 'setup', 'onboarding.tour.back', 'welcome'],
  ])('when %s, a later snapshot still naming the phase before stays on the page moved to', async (_name, phase, press, moved) => {
    freshPanel(withPhase(phase));
    mountForTest(PanelWindow, { target });
    await settle();
    button(press)!.click();
    await settle();
    expect(shownView()).toBe(moved);
    appStore.snapshot = withPhase(phase);
    await settle();
    expect(shownView()).toBe(moved);
  });

  it('a phase moved to the setup elsewhere opens the setup at the client step', async () => {
    freshPanel(withPhase('quickTrack'));
    mountForTest(PanelWindow, { target });
    await settle();
    expect(shownView()).toBe('welcome');
    appStore.snapshot = withPhase('setup');
    await settle();
    expect(shownView()).toBe('setup');
    expect(field('onboarding.first_value.client.a11y')).not.toBeNull();
  });

  it('a picked client and project stay shown as picked when their chip is pressed again', async () => {
    const withClient = snapshot();
    const total = { baseMinutes: 0, baseEarnings: 0, running: [] };
    const website = { id: 'P1', clientId: 'C1', name: 'Website', totals: total, runningEntryIds: [] };
    withClient.panel = {
      ...withClient.panel,
      totals: { ...total, currencyCode: 'EUR' },
      clients: [{ id: 'C1', name: 'Harbour Labs', color: null, currencyCode: 'EUR', totals: total, projects: [website], hasRunningTimer: false }],
    } as AppSnapshot['panel'];
    freshPanel(withClient);
    const complete = vi.spyOn(appCommands, 'onboardingCompleteSetup').mockResolvedValue({ ok: true, entryId: null, error: null });
    mountForTest(PanelWindow, { target });
    await settle();
    const chip = (name: string) =>
      Array.from(target.querySelectorAll<HTMLButtonElement>('[role="group"] button')).find((b) => b.textContent?.trim() === name);
    for (const [name, next] of [['Harbour Labs', 'common.next'], ['Website', 'onboarding.setup.useAndStart']]) {
      for (const press of [1, 2]) {
        chip(name)!.click();
        await settle();
        expect(chip(name)?.getAttribute('aria-pressed'), `${name}, pressed ${press} times`).toBe('true');
      }
      button(next)!.click();
      await settle();
    }
    expect(complete).toHaveBeenCalledWith(expect.objectContaining({ clientId: 'C1', projectId: 'P1' }));
  });
});

describe('panel onboarding steps and leaving it', () => {
  const total = { baseMinutes: 0, baseEarnings: 0, running: [] };
  function withClient(phase = 'setup'): AppSnapshot {
    const next = snapshot();
    next.onboarding = { completed: false, phase };
    next.panel = {
      ...next.panel,
      totals: { ...total, currencyCode: 'EUR' },
      clients: [{ id: 'C1', name: 'Harbour Labs', color: null, currencyCode: 'EUR', totals: total, projects: [], hasRunningTimer: false }],
    } as AppSnapshot['panel'];
    return next;
  }
  const enter = (input: HTMLInputElement | null) =>
    input!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));

  it('Enter in the client name field moves on only once a name is typed, and on a chip is left to the chip', async () => {
    freshPanel(withClient());
    mountForTest(PanelWindow, { target });
    await settle();
    const name = field('onboarding.first_value.client.a11y');
    await type(name, '   ');
    enter(name);
    await settle();
    expect(field('onboarding.first_value.project.a11y')).toBeNull();
    expect(button('common.next')?.disabled).toBe(true);
    await type(name, 'Harb');
    const chip = target.querySelector<HTMLButtonElement>('[role="group"] button');
    expect(chip?.textContent?.trim()).toBe('Harbour Labs');
    expect(chip!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))).toBe(true);
    await settle();
    expect(field('onboarding.first_value.project.a11y')).toBeNull();
    await type(name, 'Harbour Labs');
    enter(name);
    await settle();
    expect(field('onboarding.first_value.project.a11y')).not.toBeNull();
  });

  it('an existing client picked after an unreadable rate was typed goes on, the rate field gone', async () => {
    freshPanel(withClient());
    mountForTest(PanelWindow, { target });
    await settle();
    await type(field('onboarding.first_value.client.a11y'), 'Harb');
    await type(field('onboarding.client.rate_a11y'), 'abc');
    await type(field('onboarding.first_value.client.a11y'), 'harbour labs ');
    expect(field('onboarding.client.rate_a11y')).toBeNull();
    button('common.next')!.click();
    await settle();
    expect(field('onboarding.first_value.project.a11y')).not.toBeNull();
  });

  it('a phase moved away and back while on the project step opens the setup at the client step', async () => {
    mountForTest(PanelWindow, { target });
    await settle();
    await type(field('onboarding.first_value.client.a11y'), 'Harbour Labs');
    button('common.next')!.click();
    await settle();
    expect(field('onboarding.first_value.project.a11y')).not.toBeNull();
    for (const [revision, phase] of [[2, 'quickTrack'], [3, 'setup']] as const) {
      const next = snapshot();
      next.revision = revision;
      next.onboarding = { completed: false, phase };
      appStore.snapshot = next;
      await settle();
    }
    expect(field('onboarding.first_value.client.a11y')).not.toBeNull();
    expect(field('onboarding.first_value.project.a11y')).toBeNull();
  });

  it.each<[string, string, boolean, string, boolean]>([
    ['skipping the welcome page before completing it', 'quickTrack', false, 'onboarding.tour.skip', true],
    ['closing the setup before completing it', 'setup', false, 'onboarding.tour.close', true],
    ['closing a reopened setup after completing it', 'setup', true, 'onboarding.tour.close', false],
  ])('%s closes the onboarding, with the finish page only before completion', async (_name, phase, completed, press, finish) => {
    const next = snapshot();
    next.onboarding = { completed, phase };
    freshPanel(next);
    const close = vi.spyOn(appCommands, 'onboardingClose').mockResolvedValue(undefined);
    mountForTest(PanelWindow, { target });
    await settle();
    button(press)!.click();
    await settle();
    expect(close).toHaveBeenCalledTimes(1);
    expect(panelSession.onboardingFinish).toBe(finish);
    expect(Boolean(target.querySelector('[role="dialog"]'))).toBe(finish);
    if (!finish) return;
    button('onboarding.finish.done')!.click();
    await settle();
    expect(panelSession.onboardingFinish).toBe(false);
    expect(target.querySelector('[role="dialog"]')).toBeNull();
  });

  it.each<[string, boolean, boolean]>([
    ['started', true, true],
    ['refused', false, false],
  ])('starting without a client closes the onboarding only when the timer %s', async (_name, starts, closed) => {
    const next = snapshot();
    next.onboarding = { completed: false, phase: 'quickTrack' };
    freshPanel(next);
    const close = vi.spyOn(appCommands, 'onboardingClose').mockResolvedValue(undefined);
    vi.spyOn(appCommands, 'ensureInternalProject').mockResolvedValue({ id: 'RURE-INTERNAL-P', name: 'Internal' } as never);
    const start = vi.spyOn(appCommands, 'startTimer');
    if (starts) start.mockResolvedValue('E1' as never);
    else start.mockRejectedValue('database is locked');
    mountForTest(PanelWindow, { target });
    await settle();
    button('main.internal.startShort')!.click();
    await vi.waitFor(() => expect(start).toHaveBeenCalledTimes(1));
    await settle();
    expect(close).toHaveBeenCalledTimes(closed ? 1 : 0);
    expect(panelSession.onboardingFinish).toBe(closed);
  });

  it.each<[string, unknown[], string]>([
    ['no timer runs', [], 'onboarding.finish.titleReady'],
    ['the first timer runs', [{ entryId: 'E1' }], 'onboarding.finish.title'],
  ])('the finish page title says so when %s', async (_name, timers, title) => {
    const next = snapshot();
    next.timers = timers as AppSnapshot['timers'];
    next.panel = { ...next.panel, totals: { ...total, currencyCode: 'EUR' } } as AppSnapshot['panel'];
    freshPanel(next);
    panelSession.onboardingFinish = true;
    mountForTest(PanelWindow, { target });
    await settle();
    expect(target.querySelector('[role="dialog"] h1')?.textContent?.trim()).toBe(uiText(title));
  });

  it.each<[string, unknown]>([
    ['settings.general.nudge.toggle', { nudge: { enabled: false, thresholdMinutes: 10 } }],
    ['onboarding.finish.reminder', { reminder: { enabled: true, afterHours: 8 } }],
    ['onboarding.finish.idle', { idle: { detectionEnabled: false, timeoutMinutes: 5 } }],
    ['settings.tracking.capture.toggle', { activityCaptureEnabled: false }],
  ])('the finish page switch %s changes its own setting alone', async (label, patch) => {
    const next = snapshot();
    next.onboarding = { completed: true, phase: 'setup' };
    next.panel = { ...next.panel, showOnboarding: false };
    next.settings = {
      nudge: { enabled: true, thresholdMinutes: 10 },
      reminder: { enabled: false, afterHours: 8 },
      idle: { detectionEnabled: true, timeoutMinutes: 5 },
      activityCaptureEnabled: true,
    } as unknown as AppSnapshot['settings'];
    freshPanel(next);
    panelSession.onboardingFinish = true;
    const send = vi.spyOn(appCommands, 'updateSettings').mockResolvedValue(undefined);
    mountForTest(PanelWindow, { target });
    await settle();
    const toggle = target.querySelector<HTMLButtonElement>(`[role="dialog"] [role="switch"][aria-label="${uiText(label)}"]`);
    expect(toggle).not.toBeNull();
    toggle!.click();
    await settle();
    expect(send.mock.calls.map(([p]) => p)).toEqual([patch]);
  });
});
