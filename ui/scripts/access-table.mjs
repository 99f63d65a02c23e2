// Reads the native side's window access table (app/context/src/access_grants.cpp) so that the
// development mock refuses exactly what the native side refuses. The build fails when the file no
// longer has the shape read here.

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

/** The source file of the native access table (computed on use: the parser also runs in tests). */
export const accessGrantsPath = () =>
  fileURLToPath(new URL('../../app/context/src/access_grants.cpp', import.meta.url));

const strings = (text) => [...text.matchAll(/"([^"\\]*)"/g)].map((m) => m[1]);

/** The body of the first brace block after `marker`, without its outer braces. */
function blockAfter(source, marker) {
  const at = source.indexOf(marker);
  if (at < 0) throw new Error(`access table: "${marker}" not found`);
  const open = source.indexOf('{', source.indexOf('=', at));
  let depth = 0;
  for (let i = open; i < source.length; i += 1) {
    if (source[i] === '{') depth += 1;
    else if (source[i] === '}' && --depth === 0) return source.slice(open + 1, i);
  }
  throw new Error(`access table: unbalanced braces after "${marker}"`);
}

/**
 * The access table from the source text: `commands` maps each program command to the windows that
 * may call it (none for commands no window may call); `plugins` lists the plugin commands every
 * window may call.
 */
export function parseAccessTable(source) {
  const groups = blockAfter(source, 'static const std::vector<Group> g');
  const commands = {};
  for (const m of groups.matchAll(/\{\s*\{([^{}]*)\}\s*,\s*\{([^{}]*)\}\s*\}/g)) {
    const windows = strings(m[1]);
    for (const command of strings(m[2])) commands[command] = [...(commands[command] ?? []), ...windows];
  }
  const plugins = strings(blockAfter(source, 'static const std::vector<std::string> commands'));
  if (Object.keys(commands).length === 0 || plugins.length === 0) {
    throw new Error('access table: no grants read');
  }
  for (const windows of Object.values(commands)) windows.sort();
  return { commands, plugins };
}

export function readAccessTable(path = accessGrantsPath()) {
  try {
    return parseAccessTable(readFileSync(path, 'utf8'));
  } catch (error) {
    throw new Error(`${path}: ${error.message}`);
  }
}

/** A Vite plugin serving the table as the module "virtual:rure-access". */
export function accessTablePlugin() {
  const id = 'virtual:rure-access';
  const resolved = `\0${id}`;
  return {
    name: 'rure-access-table',
    resolveId: (source) => (source === id ? resolved : null),
    load(loadId) {
      if (loadId !== resolved) return null;
      this.addWatchFile(accessGrantsPath());
      const { commands, plugins } = readAccessTable();
      return `export const commandWindows = ${JSON.stringify(commands)};\nexport const pluginCommands = ${JSON.stringify(plugins)};\n`;
    },
  };
}
