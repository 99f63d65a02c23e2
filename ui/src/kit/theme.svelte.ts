// Theme choice and application, reduced-motion preference and small styling helpers.

import { themedColorFor } from './colors';

export type Theme = 'dark' | 'light';

export const themeState = $state({ current: 'dark' as Theme });

function systemPrefersLight(): boolean {
  try {
    return globalThis.matchMedia?.('(prefers-color-scheme: light)').matches ?? false;
  } catch {
    return false;
  }
}

export function chooseTheme(appearance: unknown, prefersLight: boolean): Theme {
  if (appearance === 'light' || appearance === 'dark') return appearance;
  return prefersLight ? 'light' : 'dark';
}

function applyTheme(theme: Theme): void {
  themeState.current = theme;
  const root = (globalThis as { document?: Document }).document?.documentElement;
  if (root) root.dataset.theme = theme;
}

/** Applies the theme now and on every change of the system scheme; returns the stop function. */
export function watchAppearance(getAppearance: () => unknown): () => void {
  const apply = () => applyTheme(chooseTheme(getAppearance(), systemPrefersLight()));
  apply();
  let query: MediaQueryList | null = null;
  try {
    query = globalThis.matchMedia?.('(prefers-color-scheme: light)') ?? null;
  } catch {
    query = null;
  }
  query?.addEventListener('change', apply);
  return () => query?.removeEventListener('change', apply);
}

/** A user-chosen colour for the current theme; the default client colour when the text is no colour. */
export function themedColor(color: string): string {
  return themedColorFor(color, themeState.current) ?? 'var(--default-client-color)';
}
export function themedColorOrNull(color: string | null | undefined): string | null {
  return color ? themedColorFor(color, themeState.current) : null;
}

/** Joins non-empty text parts with single spaces. */
export function classes(...parts: unknown[]): string {
  return parts.filter((p): p is string => typeof p === 'string' && p.length > 0).join(' ');
}

/** The system's reduced-motion preference as a media query; null where the page cannot ask. */
function reducedMotionQuery(): MediaQueryList | null {
  try {
    return globalThis.matchMedia?.('(prefers-reduced-motion: reduce)') ?? null;
  } catch {
    return null;
  }
}

export function prefersReducedMotion(): boolean {
  return reducedMotionQuery()?.matches ?? false;
}

/** Calls `changed` with the preference each time the system changes it; returns a function that
 * stops following. */
export function followReducedMotion(changed: (reduced: boolean) => void): () => void {
  const query = reducedMotionQuery();
  if (!query) return () => {};
  const listener = () => changed(query.matches);
  query.addEventListener?.('change', listener);
  return () => query.removeEventListener?.('change', listener);
}

export const motionPresets = {
  pop: { y: -4, scale: 0.96, duration: 110 },
  sheet: { y: 8, scale: 0.99, duration: 140 },
  fade: { y: 0, scale: 1, duration: 140 },
  toast: { y: 12, scale: 1, duration: 160 },
} as const;

/** Svelte transition: cubic ease-in of opacity, vertical shift and scale. */
export function popTransition(
  _node: Element,
  { duration = 120, y = 0, scale = 1 }: { duration?: number; y?: number; scale?: number } = {},
) {
  return {
    duration: prefersReducedMotion() ? 0 : duration,
    css: (t: number) => {
      const e = t * t * t;
      return `opacity:${e};transform:translateY(${(1 - e) * y}px) scale(${scale + (1 - scale) * e})`;
    },
  };
}

/** Svelte transition animating height and vertical inner spacing with opacity. */
export function collapseTransition(node: Element, { duration = 180 }: { duration?: number } = {}) {
  const style = getComputedStyle(node);
  const height = parseFloat(style.height);
  const pt = parseFloat(style.paddingTop);
  const pb = parseFloat(style.paddingBottom);
  return {
    duration: prefersReducedMotion() ? 0 : duration,
    easing: (t: number) => 1 - (1 - t) ** 3,
    css: (t: number) =>
      `overflow:hidden;opacity:${t};height:${t * height}px;padding-top:${t * pt}px;padding-bottom:${t * pb}px`,
  };
}
