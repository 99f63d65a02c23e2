// Settings panes mounted as the settings page shows them: what a change sends and what the pane
// shows while and after it is stored.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import type { AppSnapshot } from '../../src/core/wire';
import { resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import AgentsPane from '../../src/views/main/settings/AgentsPane.svelte';
import { resetSavesForTests } from '../../src/views/main/settings/save.svelte';

const settle = async () => {
  for (let i = 0; i < 5; i++) await tick();
  flushSync();
};

let view: ReturnType<typeof mount> | null = null;
let target: HTMLElement;

function snapshot(settings: Record<string, unknown>): AppSnapshot {
  return { revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings, shell: { os: 'linux' } } as unknown as AppSnapshot;
}

beforeEach(() => {
  resetTextsForTests('en');
  resetSavesForTests();
  target = document.body.appendChild(document.createElement('div'));
});
afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
  appStore.snapshot = null;
  resetFeedbackForTests();
  vi.restoreAllMocks();
});

/** Opens the select with `id` and picks the option labelled `label`. */
async function choose(id: string, label: string) {
  document.getElementById(id)!.click();
  await settle();
  const option = Array.from(document.querySelectorAll<HTMLElement>('[role="menuitemradio"]')).find((o) => o.textContent?.trim() === label);
  expect(option).toBeDefined();
  option!.click();
  await settle();

}

describe('AI sessions pane', () => {
  it('two quick changes of the stop-after pauses of two tools both reach the settings', async () => {
    appStore.snapshot = snapshot({
      agents: { idleMinutes: { claude: 10, codex: 10 }, statuslineEnabled: true, projectMapping: {} },
    });
    vi.spyOn(appCommands, 'agentToolsStatus').mockResolvedValue([
      { tool: 'claude', enabled: true },
      { tool: 'codex', enabled: true },
    ] as never);
    // The first change is still on its way when the second is made.
    const patches: unknown[] = [];
    vi.spyOn(appCommands, 'updateSettings').mockImplementation((patch) => {
      patches.push(JSON.parse(JSON.stringify(patch)));
      return new Promise(() => {});
    });
    view = mount(AgentsPane, { target });
    await settle();
    await choose('agent-idle-claude', '30 min');
    await choose('agent-idle-codex', '60 min');
    expect(patches.at(-1)).toMatchObject({ agents: { idleMinutes: { claude: 30, codex: 60 } } });
  });
});
