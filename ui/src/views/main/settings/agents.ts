// The AI tools whose sessions can become timers, and the pause after which such a timer stops.

export const agentTools = [
  { id: 'claude', name: 'Claude Code' },
  { id: 'codex', name: 'Codex' },
  { id: 'antigravity', name: 'Antigravity' },
];

export const agentIdleChoices = [2, 5, 10, 15, 30, 60];

/** Row ids: the first row of a list carries the plain id (the search's target), the others add the tool. */
export const rowId = (base: string, tool: string, index: number): string => (index === 0 ? base : `${base}-${tool}`);
