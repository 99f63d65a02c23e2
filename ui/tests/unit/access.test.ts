import { afterEach, describe, expect, it, vi } from 'vitest';
import { commandWindows, pluginCommands } from 'virtual:rure-access';
import { parseAccessTable } from '../../scripts/access-table.mjs';

const all = ['main', 'mini', 'nudge', 'panel'];

async function loadMock(query: string) {
  vi.resetModules();
  history.replaceState(null, '', `/${query}`);
  return import('../../src/mock/index');
}

afterEach(() => {
  vi.restoreAllMocks();
  history.replaceState(null, '', '/');
});

describe('window access table read from the native side', () => {
  it.each([
    ['get_snapshot', all],
    ['quit_app', all],
    ['open_data_folder', all],
    ['start_timer', ['main', 'mini', 'panel']],
    ['nudge_act', ['nudge', 'panel']],
    ['panel_hide', ['panel']],
    ['mini_timer_pointer', ['mini']],
    ['nudge_ready', ['nudge']],
    ['suite_search', ['main']],
    ['export_csv', []],
    ['open_reports_window', []],
  ])('%s: %j', (command, windows) => {
    expect(commandWindows[command]).toEqual(windows);
  });

  it('grants the clipboard only for writing, and the event listeners', () => {
    expect([...pluginCommands].sort()).toEqual([
      'plugin:clipboard-manager|write_text',
      'plugin:event|listen',
      'plugin:event|unlisten',
    ]);
  });

  it('fails loudly when the source no longer has the shape it reads', () => {
    expect(() => parseAccessTable('// nothing here')).toThrow(/not found/);
    expect(() =>
      parseAccessTable('static const std::vector<Group> g = {}; static const std::vector<std::string> commands = {};'),
    ).toThrow(/no grants/);
  });
});

describe('development mock', () => {
  it('answers exactly the commands of the access table', async () => {
    const m = await loadMock('');
    expect([...m.mockCommandNames].sort()).toEqual(Object.keys(commandWindows).sort());
  });

  it.each([
    ['main', 'panel_hide', false],
    ['main', 'suite_search', true],
    ['nudge', 'start_timer', false],
    ['nudge', 'nudge_act', true],
    ['mini', 'mini_timer_ready', true],
    ['mini', 'get_catalog', false],
    ['panel', 'export_csv', false],
    ['settings', 'panel_ready', true], // an unknown label shows, and calls as, the panel
  ])('window %s calling %s: allowed %s', async (label, command, allowed) => {
    const m = await loadMock(`?window=${label}`);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(m.mockAllows(command)).toBe(allowed);
    if (!allowed) {
      await expect(m.mockInvoke(command, {})).rejects.toBe(`Command ${command} not allowed by ACL`);
      expect(console.error).toHaveBeenCalledTimes(1);
    }
  });
});
