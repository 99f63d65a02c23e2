// Line icons on a 24 x 24 grid and the suite's app marks.

export type GlyphLine =
  | { kind: 'path'; d: string }
  | { kind: 'rect'; x: number; y: number; width: number; height: number; rx?: number }
  | { kind: 'circle'; cx: number; cy: number; r: number };

export interface Glyph {
  lines: GlyphLine[];
  cuts?: string[];
  dot?: { cx: number; cy: number; r: number };
}

const path = (d: string): GlyphLine => ({ kind: 'path', d });

export const glyphs = {
  'arrow-up-right': { lines: [path('M7 17L17 7'), path('M9 7h8v8')] },
  calendar: {
    lines: [{ kind: 'rect', x: 3.5, y: 5, width: 17, height: 15.5, rx: 4 }, path('M7.5 10h9')],
    cuts: ['M8 3v4M16 3v4'],
    dot: { cx: 15.5, cy: 15.25, r: 2 },
  },
  'calendar-range': {
    lines: [{ kind: 'rect', x: 3.5, y: 5, width: 17, height: 15.5, rx: 4 }, path('M7.5 10h9'), path('M7.5 15h9')],
    cuts: ['M8 3v4M16 3v4'],
  },
  check: { lines: [path('M5 12.5l4.5 4.5L19 7.5')] },
  'chevron-down': { lines: [path('M6 9.5l6 6 6-6')] },
  'chevron-left': { lines: [path('M14.5 6l-6 6 6 6')] },
  'chevron-right': { lines: [path('M9.5 6l6 6-6 6')] },
  'chevron-up': { lines: [path('M6 14.5l6-6 6 6')] },
  delete: {
    lines: [path('M4.5 7h15'), path('M6.5 7l1 12.5a1.5 1.5 0 0 0 1.5 1.5h6a1.5 1.5 0 0 0 1.5-1.5l1-12.5'), path('M10 11v6M14 11v6')],
    cuts: ['M9.5 7V4.5h5V7'],
  },
  ellipsis: { lines: [], dot: { cx: 12, cy: 12, r: 1.6 }, cuts: ['M5.5 12h.01M18.5 12h.01'] },
  entries: { lines: [path('M9 6.5h11M9 12h11M9 17.5h11')], cuts: ['M4.5 6.5h.01M4.5 12h.01M4.5 17.5h.01'] },
  favourite: { lines: [path('M12 4l2.4 5 5.4.7-4 3.7 1 5.4L12 16.2 7.2 18.8l1-5.4-4-3.7 5.4-.7z')] },
  feedback: {
    lines: [path('M4.5 6.5a2 2 0 0 1 2-2h11a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H10l-4.5 3.5V16.5h-1z')],
    dot: { cx: 16.5, cy: 7.5, r: 1.5 },
  },
  filter: { lines: [path('M4 6h16'), path('M7 12h10'), path('M10 18h4')] },
  layers: { lines: [path('M12 4l8.5 4.5L12 13 3.5 8.5z'), path('M3.5 12.5L12 17l8.5-4.5'), path('M3.5 16.5L12 21l8.5-4.5')] },
  local: { lines: [{ kind: 'rect', x: 3.5, y: 4.5, width: 17, height: 11.5, rx: 2 }, path('M8.5 20h7M12 16v4')] },
  lock: { lines: [{ kind: 'rect', x: 5, y: 10.5, width: 14, height: 10, rx: 2 }, path('M8.5 10.5V7.5a3.5 3.5 0 0 1 7 0v3')] },
  minus: { lines: [path('M5.5 12h13')] },
  people: {
    lines: [{ kind: 'circle', cx: 9, cy: 8.5, r: 3.5 }, path('M3 19.5c.8-3.3 3.2-5 6-5s5.2 1.7 6 5'), path('M16 5.5a3.3 3.3 0 0 1 0 6.3M18 14.8c1.5.7 2.5 2.3 3 4.7')],
  },
  phone: { lines: [{ kind: 'rect', x: 6.5, y: 3, width: 11, height: 18, rx: 2.5 }], dot: { cx: 12, cy: 17.5, r: 1 } },
  plus: { lines: [path('M12 5.5v13M5.5 12h13')] },
  quit: { lines: [path('M12 3.5v8'), path('M7 6.5a7.5 7.5 0 1 0 10 0')] },
  'read-only': {
    lines: [{ kind: 'rect', x: 5, y: 10.5, width: 14, height: 10, rx: 2.5 }, path('M8 10.5V8a4 4 0 0 1 8 0v2.5')],
    dot: { cx: 12, cy: 15.5, r: 1.5 },
  },
  'reminders-off': {
    lines: [path('M6.5 16.5V11a5.5 5.5 0 0 1 9.2-4'), path('M17.5 11v5.5l1.5 1.5H5'), path('M10 20.5h4')],
    cuts: ['M4 4l16 16'],
  },
  reports: { lines: [path('M4.5 20h15'), path('M7.5 16.5v-5M12 16.5V7.5M16.5 16.5v-3')] },
  'rotate-ccw': { lines: [path('M4.5 5.5v5h5'), path('M5 10.5a7.5 7.5 0 1 1 1.8 6.5')] },
  search: { lines: [{ kind: 'circle', cx: 10.5, cy: 10.5, r: 6 }, path('M15 15l5 5')] },
  settings: {
    lines: [path('M4.5 7h9M17.5 7h2M4.5 17h2M10.5 17h9')],
    cuts: ['M15.5 4.5v5M8.5 14.5v5'],
  },
  sidebar: { lines: [{ kind: 'rect', x: 3.5, y: 4.5, width: 17, height: 15, rx: 3 }], cuts: ['M9.5 4.5v15'] },
  start: { lines: [path('M8 5.5v13l10.5-6.5z')] },
  stop: { lines: [{ kind: 'rect', x: 6, y: 6, width: 12, height: 12, rx: 2.5 }] },
  timer: { lines: [{ kind: 'circle', cx: 12, cy: 13, r: 7.5 }, path('M12 13V9.5'), path('M10 2.5h4')], dot: { cx: 12, cy: 13, r: 1.5 } },
  window: { lines: [{ kind: 'rect', x: 3.5, y: 4.5, width: 17, height: 15, rx: 3 }, path('M3.5 9h17')] },
  x: { lines: [path('M6.5 6.5l11 11M17.5 6.5l-11 11')] },
} satisfies Record<string, Glyph>;

export type GlyphName = keyof typeof glyphs;

export type SuiteApp = 'riri' | 'rure' | 'zar' | 'zuruz';

export interface SuiteGlyph {
  arcs?: string[];
  ring?: { cx: number; cy: number; r: number };
  knockout?: { cx: number; cy: number; r: number };
  line?: { x1: number; y1: number; x2: number; y2: number };
  dot: { cx: number; cy: number; r: number };
}

export const suiteViewBox = '70 70 860 860';
export const suiteStrokeWidth = 140;

export const suiteGlyphs: Record<SuiteApp, SuiteGlyph> = {
  riri: { arcs: ['M228.5 544.6 A285 285 0 1 1 455.6 779.8'], dot: { cx: 466, cy: 523, r: 115 } },
  rure: {
    ring: { cx: 490, cy: 520, r: 285 },
    knockout: { cx: 702, cy: 308, r: 151 },
    dot: { cx: 702, cy: 308, r: 115 },
  },
  zar: {
    arcs: ['M241 619 A285 285 0 0 1 619 241', 'M759 381 A285 285 0 0 1 381 759'],
    dot: { cx: 500, cy: 500, r: 115 },
  },
  zuruz: { line: { x1: 252, y1: 820, x2: 748, y2: 820 }, dot: { cx: 500, cy: 410, r: 260 } },
};

export const suiteAppNames: Record<SuiteApp, string> = {
  riri: 'riri',
  rure: 'Rure',
  zar: 'Zar',
  zuruz: 'zuruz',
};

/** Gap sizes of an icon drawn at `size` pixels with stroke width `strokeWidth`. */
export function iconGaps(size: number, strokeWidth: number): { dotGap: number; cutGap: number; sw: number } {
  const sw = strokeWidth > 0 ? strokeWidth : 1.75;
  const o = size > 0 ? 24 / size : 0;
  return { sw, dotGap: Math.max(sw / 2, o), cutGap: Math.max(1.375, o) };
}
