// The main window's first navigation, carried as the query of "index.html".

export const mainPages = ['heute', 'eintraege', 'berichte', 'kunden', 'einstellungen'] as const;
export type MainPage = (typeof mainPages)[number];

export interface MainNavigation {
  page: MainPage | null;
  pane: string | null;
  section: string | null;
}

const sectionPattern = /^[A-Za-z0-9_-]{1,64}$/;
const pageSections: Partial<Record<MainPage, string[]>> = {
  heute: ['palette', 'review'],
  kunden: ['palette'],
  eintraege: ['palette'],
};

/** Reads `page`, `pane` (settings only) and `section` from a query; unknown or malformed parts drop out. */
export function initialNavigation(search: string): MainNavigation {
  const q = new URLSearchParams(search);
  const rawPage = q.get('page');
  const page = (mainPages as readonly string[]).includes(rawPage ?? '') ? (rawPage as MainPage) : null;
  const rawPane = q.get('pane');
  const pane = page === 'einstellungen' && rawPane && sectionPattern.test(rawPane) ? rawPane : null;
  const rawSection = q.get('section');
  let section = rawSection && sectionPattern.test(rawSection) ? rawSection : null;
  const allowed = page ? pageSections[page] : undefined;
  if (section && allowed && !allowed.includes(section)) section = null;
  return { page, pane, section };
}
