import type { SuiteApp } from '../../kit/glyphs';

export const appGlyphMotions: Record<SuiteApp, readonly string[]> = {
  riri: ['idle', 'recording', 'transcribing', 'summarizing'],
  rure: ['idle', 'reminder', 'now'],
  zar: ['idle', 'connecting', 'ringing', 'call', 'muted', 'off'],
  zuruz: [],
};

/** The motion actually drawn: a motion the app does not support becomes "none". */
export function effectiveMotion(app: SuiteApp, motion: string | null | undefined): string {
  return motion && appGlyphMotions[app]?.includes(motion) ? motion : 'none';
}

/** Fill class of the dot. */
export function dotFillClass(app: SuiteApp, motion: string, dot: 'accent' | 'ink'): string {
  if (app === 'zar' && motion === 'off') return 'fill-meta';
  return dot === 'ink' ? 'fill-ink' : 'fill-accent';
}
