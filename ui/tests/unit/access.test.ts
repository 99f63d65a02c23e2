import { describe, expect, it } from 'vitest';
import { commandWindows, pluginCommands } from 'virtual:rure-access';
import { parseAccessTable } from '../../scripts/access-table.mjs';

const all = ['main', 'mini', 'nudge', 'panel'];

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

  it('grants the clipboard only for writing, the event listeners and closing resources', () => {
    expect([...pluginCommands].sort()).toEqual([
      'plugin:clipboard-manager|write_text',
      'plugin:event|listen',
      'plugin:event|unlisten',
      'plugin:resources|close',
    ]);
  });

  it('fails loudly when the source no longer has the shape it reads', () => {
    expect(() => parseAccessTable('// nothing here')).toThrow(/not found/);
    expect(() =>
      parseAccessTable('static const std::vector<Group> g = {}; static const std::vector<std::string> commands = {};'),
    ).toThrow(/no grants/);
  });
});
