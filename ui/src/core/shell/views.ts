// Which view piece each window loads. Vite splits every dynamic import into its own piece and
// loads a piece's style sheets before the piece itself runs. The panel is the window the program
// opens at start, so its view is part of the core piece: fetching its piece only once the core
// script runs put a round of requests and a second script between the page load and the panel's
// first frame. The other windows still load theirs.

import type { Component } from 'svelte';
import PanelWindow from '../../views/panel/PanelWindow.svelte';

export type ViewKind = 'main' | 'mini' | 'nudge' | 'panel';

export function viewKindOf(label: string): ViewKind {
  if (label === 'main' || label === 'mini' || label === 'nudge') return label;
  return 'panel';
}

export async function loadView(label: string): Promise<Component> {
  switch (viewKindOf(label)) {
    case 'main':
      return (await import('../../views/main/MainWindow.svelte')).default;
    case 'mini':
      return (await import('../../views/mini/MiniTimerWindow.svelte')).default;
    case 'nudge':
      return (await import('../../views/nudge/NudgeWindow.svelte')).default;
    default:
      return PanelWindow;
  }
}

/** True when a right click on `target` keeps the browser's context menu. */
export function keepsContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return Boolean(
    target.closest('input, textarea, [contenteditable="true"], .selectable'),
  );
}
