// The main window's first navigation, carried as the query of "index.html".

export const mainPages = ['heute', 'eintraege', 'berichte', 'kunden', 'einstellungen'] as const;
export type MainPage = (typeof mainPages)[number];

export interface MainNavigation {
  page: MainPage | null;
  pane: string | null;
  section: string | null;
}

const sectionPattern = /^[A-Za-z0-9_-]{1,64}$/;

/** Reads `page`, `pane` (settings only) and `section` from a query; unknown or malformed parts drop out. */
export function initialNavigation(search: string): MainNavigation {
  const q = new URLSearchParams(search);
  const rawPage = q.get('page');
  const page = (mainPages as readonly string[]).includes(rawPage ?? '') ? (rawPage as MainPage) : null;
  const rawPane = q.get('pane');
  const pane = page === 'einstellungen' && rawPane && sectionPattern.test(rawPane) ? rawPane : null;
  const rawSection = q.get('section');
  let section = rawSection && sectionPattern.test(rawSection) ? rawSection : null;
  // Settings and the clients page take any section; the palette opens anywhere, the day review on Today.
  const kept =
    page === 'einstellungen' || page === 'kunden' || section === 'palette' || (page === 'heute' && section === 'review');
  if (!kept) section = null;
  return { page, pane, section };
}

export interface MainQuery {
  page: MainPage;
  pane: string | null;
  section: string | null;
  palette: boolean;
  review: boolean;
}

/** The main window's start: the page (Today by default), and whether the palette or the day review opens. */
export function mainQuery(search: string): MainQuery {
  const nav = initialNavigation(search);
  const page = nav.page ?? 'heute';
  return {
    page,
    pane: nav.pane,
    section: page === 'einstellungen' || page === 'kunden' ? nav.section : null,
    palette: nav.section === 'palette',
    review: page === 'heute' && nav.section === 'review',
  };
}
