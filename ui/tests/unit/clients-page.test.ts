import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { flushSync } from 'svelte';
import { cleanUpMounted, mountForTest, settle, showCatalog } from './helpers';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests, setUiLanguage } from '../../src/core/texts.svelte';
import type { AppSnapshot, Catalog, Client, Project } from '../../src/core/wire';
import { feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import { catalogCache } from '../../src/views/entry/catalog.svelte';
import { projectForm, projectInput } from '../../src/views/entry/forms';
import { formatDateShort, formatMoney } from '../../src/views/format';
import { mainNav } from '../../src/views/main/nav.svelte';
import {
  archiveClientMessage, archiveMeta, archivedItems, catalogChipCounts, catalogFigures, catalogRows, clientColours, currencyChoices,
  deletePlanKind, deletePlanTexts, effectiveProjectRate, emptyFigures, overBudgetCount, pagerPosition, roundingChoices, roundingModeChoices,
  type CatalogFigures,
} from '../../src/views/main/pages/clients';
import ClientsPage from '../../src/views/main/pages/ClientsPage.svelte';
import ClientsProject from '../../src/views/main/pages/ClientsProject.svelte';
import ClientsRounding from '../../src/views/main/pages/ClientsRounding.svelte';
import { EditDraft } from '../../src/views/main/pages/clientsDraft.svelte';
import { archiveClient, archiveProject, deleteClientPermanently, deleteProject } from '../../src/views/main/pages/clientsFlows';

const client = (id: string, name: string, over: Partial<Client> = {}): Client => ({
  id, name, color: null, currencyCode: null, hourlyRate: 100, isActive: true, kgOrgId: null, roundingIncrementMinutes: null,
  roundingMode: null, createdAt: '', updatedAt: '', ...over,
});
const project = (id: string, clientId: string, name: string, over: Partial<Project> = {}): Project => ({
  id, clientId, name, projectDescription: null, hourlyRate: 0, billableDefault: true, isActive: true,
  kgEngagementId: null, roundingIncrementMinutes: null, roundingMode: null, budgetType: null, budgetAmount: 0,
  budgetPeriod: null, createdAt: '', updatedAt: '', ...over,
});

const catalog: Catalog = {
  clients: [
    client('RURE-INTERNAL', 'Internal'),
    client('C2', 'Zeta'),
    client('C1', 'Acme'),
    client('C3', 'Ölwerk'),
    client('C4', 'Old Ltd', { isActive: false }),
  ],
  projects: [
    project('P1', 'C1', 'Website relaunch'),
    project('P2', 'C1', 'Support'),
    project('P3', 'C2', 'Web shop'),
    project('P4', 'C2', 'Archive me', { isActive: false }),
    project('P5', 'C4', 'Legacy', { isActive: false }),
    project('P6', 'RURE-INTERNAL', 'General'),
  ],
};
const figures: CatalogFigures = catalogFigures({
  clients: [{ id: 'C1', totalMinutes: 90, projects: [{ id: 'P1', totalMinutes: 60 }] }],
  budgets: [
    { projectId: 'P3', state: 'over', budgetType: 'hours', consumed: 700, limit: 600, currencyCode: 'EUR' },
    { projectId: 'P1', type: 'money', amount: 10, used: 3 },
  ],
  openByClient: [{ clientId: 'C3', openMinutes: 30, amount: 50, currencyCode: 'EUR', oldestStart: '2026-05-01T08:00:00Z' }],
});

beforeEach(() => resetTextsForTests('en'));
afterEach(() => {
  cleanUpMounted();
  vi.restoreAllMocks();
  resetFeedbackForTests();
  mainNav.dirty = false;
});

/** The page on `target` of `shown`, its figures never answered unless the test answers them. */
async function showTarget(target: typeof mainNav.kunden, shown: Catalog = catalog) {
  if (!vi.isMockFunction(appCommands.getReport)) vi.spyOn(appCommands, 'getReport').mockReturnValue(new Promise(() => {}));
  showCatalog(shown);
  mainNav.apply({ kind: 'kunden', target });
  onTestFinished(() => mainNav.apply({ kind: 'page', page: 'heute' }));
  const host = document.body.appendChild(document.createElement('div'));
  mountForTest(ClientsPage, { target: host });
  await settle();
  return host;
}

describe('list rows', () => {
  const rows = (chip: Parameters<typeof catalogRows>[1], search: string) =>
    catalogRows(catalog, chip, search, figures).map((r) => (r.kind === 'client' ? r.client.name : `  ${r.project.name}`));
  it.each([
    ['all active, sorted ignoring accents, internal last', 'active', '', ['Acme', '  Support', '  Website relaunch', 'Ölwerk', 'Zeta', '  Web shop', 'Internal', '  General']],
    ['a project match lists its client with that project only', 'active', 'web', ['Acme', '  Website relaunch', 'Zeta', '  Web shop']],
    ['a client match brings all its projects', 'active', ' ACME ', ['Acme', '  Support', '  Website relaunch']],
    ['with open time', 'open', '', ['Ölwerk']],
    ['budget not on track', 'budget', '', ['Zeta', '  Web shop']],
  ] as const)('%s', (_, chip, search, expected) => {
    expect(rows(chip, search)).toEqual(expected);
  });

  it('counts the chips and the projects of each client', () => {
    expect(catalogChipCounts(catalog, figures)).toEqual({ active: 3, open: 1, budget: 1, archived: 3 });
    expect(catalogRows(catalog, 'active', '', figures).find((r) => r.id === 'C1')).toMatchObject({ projectCount: 2 });
    // A search that lists one of a client's projects leaves the client's count at all its active projects.
    expect(catalogRows(catalog, 'active', 'relaunch', figures).find((r) => r.id === 'C1')).toMatchObject({ projectCount: 2 });
  });

  // "Running low" is a budget not on track for the chip and its rows; only an overrun counts as over.
  it('lists a client whose budget runs low under the budget chip, counting only overruns as over', () => {
    const states: CatalogFigures = catalogFigures({
      budgets: [
        { projectId: 'P1', state: 'tight', budgetType: 'hours', consumed: 520, limit: 600, currencyCode: 'EUR' },
        { projectId: 'P3', state: 'over', budgetType: 'hours', consumed: 700, limit: 600, currencyCode: 'EUR' },
        { projectId: 'P6', state: 'onTrack', budgetType: 'hours', consumed: 60, limit: 600, currencyCode: 'EUR' },
      ],
    });
    expect(catalogChipCounts(catalog, states).budget).toBe(2);
    expect(catalogRows(catalog, 'budget', '', states).filter((r) => r.kind === 'client').map((r) => r.id)).toEqual(['C1', 'C2']);
    expect(['C1', 'C2', 'RURE-INTERNAL'].map((id) => overBudgetCount(catalog, id, states))).toEqual([0, 1, 0]);
  });

  // 200 clients with 2,000 projects: a keystroke in the search and each client's budget cell find a
  // client's projects without going through all projects again.
  it('goes through the projects once per catalog, not per client, keystroke or budget cell', () => {
    let reads = 0;
    const counted = { clients: catalog.clients } as Catalog;
    Object.defineProperty(counted, 'projects', { get: () => ((reads += 1), catalog.projects) });
    const overBudget = () => catalog.clients.map((c) => overBudgetCount(counted, c.id, figures));
    expect(overBudget()).toEqual([0, 1, 0, 0, 0]);
    expect(catalogChipCounts(counted, figures)).toEqual(catalogChipCounts(catalog, figures));
    reads = 0;
    for (const search of ['w', 'we', 'web', 'we', 'w', '']) {
      expect(catalogRows(counted, 'active', search, figures)).toEqual(catalogRows(catalog, 'active', search, figures));
      expect(overBudget()).toEqual([0, 1, 0, 0, 0]);
    }
    expect(catalogRows(counted, 'budget', '', figures).map((r) => r.id)).toEqual(['C2', 'P3']);
    expect(reads).toBe(0);
  });

  it('lists the archive: clients first, then projects, matched by name or client name', () => {
    expect(archivedItems(catalog, '').map((i) => `${i.kind}:${i.name}`)).toEqual(['client:Old Ltd', 'project:Archive me', 'project:Legacy']);
    expect(archivedItems(catalog, 'zeta').map((i) => i.name)).toEqual(['Archive me']);
  });

  // An override left open in the client's name would turn the archive day after it around.
  it('gives an archived project its client, set apart when written right to left, and the day it was archived', () => {
    const on = '2026-03-01T09:00:00Z';
    const archived = (clientName: string) => {
      const owner = client('C9', clientName, { isActive: false });
      return { kind: 'project', id: 'P9', name: 'Site', project: project('P9', 'C9', 'Site', { isActive: false, updatedAt: on }), client: owner } as const;
    };
    const day = `Archived ${formatDateShort(on)}`;
    const cases: [string, string][] = [
      ['Acme', `Acme · ${day}`],
      ['\u05dc\u05e7\u05d5\u05d7', `\u2068\u05dc\u05e7\u05d5\u05d7\u2069 · ${day}`],
      ['ACME\u202e', `\u2068ACME\u202e\u2069 · ${day}`],
      ['\u200fACME\u200f', `\u2068\u200fACME\u200f\u2069 · ${day}`],
    ];
    for (const [name, meta] of cases) expect(archiveMeta(archived(name), 'EUR'), name).toBe(meta);
    const owner = client('C9', '\u05dc\u05e7\u05d5\u05d7', { isActive: false, updatedAt: on, currencyCode: null });
    expect(archiveMeta({ kind: 'client', id: 'C9', name: owner.name ?? '', client: owner }, 'CHF')).toBe(`${formatMoney(100, 'CHF')} · ${day}`);
  });

  it('sorts archived clients and archived projects by name ignoring case and accents', () => {
    const archived: Catalog = {
      clients: [client('C1', 'zulu', { isActive: false }), client('C2', 'Émile', { isActive: false }), client('C3', 'Alpha', { isActive: false })],
      projects: [project('P1', 'C1', 'website', { isActive: false }), project('P2', 'C1', 'Öl', { isActive: false }), project('P3', 'C1', 'Audit', { isActive: false })],
    };
    expect(archivedItems(archived, '').map((i) => i.name)).toEqual(['Alpha', 'Émile', 'zulu', 'Audit', 'Öl', 'website']);
  });

  // A row shows its name trimmed and a blank name as unknown: it stands where that name reads, as
  // in the project picker, not first for the blank before the letters.
  it('sorts a name stored with leading blanks or blank by the name its row shows, in the list as in the archive', () => {
    const blanks = (isActive: boolean): Catalog => ({
      clients: [client('C1', 'Acme', { isActive }), client('C2', '  Zebra', { isActive }), client('C3', ' ', { isActive }), client('C4', 'Beta', { isActive })],
      projects: [
        project('P1', 'C1', ' Website', { isActive }), project('P2', 'C1', '', { isActive }), project('P3', 'C1', 'Audit', { isActive }),
        project('P4', 'C1', 'Xylophone', { isActive }),
      ],
    });
    const listed = catalogRows(blanks(true), 'active', '', emptyFigures()).map((r) => (r.kind === 'client' ? r.id : `  ${r.id}`));
    expect(listed).toEqual(['C1', '  P3', '  P2', '  P1', '  P4', 'C4', 'C3', 'C2']);
    expect(archivedItems(blanks(false), '').map((i) => i.name)).toEqual([
      'Acme', 'Beta', 'Unknown Client', 'Zebra', 'Audit', 'Unknown Project', 'Website', 'Xylophone',
    ]);
  });

  // The name of an archived row also names its "More actions" menu and the row itself for a screen reader.
  it('names an archived client or project without a name as its row shows it', () => {
    const nameless: Catalog = { clients: [client('C1', '  ', { isActive: false })], projects: [project('P1', 'C1', '', { isActive: false })] };
    expect(archivedItems(nameless, '').map((i) => i.name)).toEqual(['Unknown Client', 'Unknown Project']);
  });

  // Names that another suite app wrote with a vowel and a combining mark read as the one letter
  // the user types, and the other way round.
  it('finds a name however its marked letters are spelled, in the list as in the archive', () => {
    const spelled: Catalog = {
      clients: [client('C1', 'Mu\u0308ller'), client('C2', 'Caf\u00e9 Bar'), client('C3', 'Ko\u0308ln', { isActive: false })],
      projects: [project('P1', 'C2', 'Gru\u0308nder'), project('P2', 'C2', 'Fr\u00fchjahr', { isActive: false })],
    };
    const ids = (search: string) => catalogRows(spelled, 'active', search, emptyFigures()).map((r) => r.id);
    expect(ids('M\u00fcller')).toEqual(['C1']);
    expect(ids('cafe\u0301')).toEqual(['C2', 'P1']);
    expect(ids('gr\u00fcnder')).toEqual(['C2', 'P1']);
    expect(archivedItems(spelled, 'K\u00f6ln').map((i) => i.id)).toEqual(['C3']);
    expect(archivedItems(spelled, 'fru\u0308h').map((i) => i.id)).toEqual(['P2']);
    expect(archivedItems(spelled, 'cafe\u0301').map((i) => i.id)).toEqual(['P2']);
  });

  // Another suite app may write "c1" for the client "C1"; the store takes both for the same client.
  describe('with ids in other letter case', () => {
    const mixed: Catalog = {
      clients: [client('C1', 'Acme')],
      projects: [project('P1', 'c1', 'Website relaunch'), project('P2', 'c1', 'Legacy', { isActive: false })],
    };
    it('lists a project under its client, in the list as in the archive', () => {
      expect(catalogRows(mixed, 'active', '', emptyFigures()).map((r) => r.id)).toEqual(['C1', 'P1']);
      expect(archivedItems(mixed, 'acme').map((i) => i.kind === 'project' && i.client?.name)).toEqual(['Acme']);
    });
    it.each([
      ['the client', { kind: 'client', id: 'c1' }, 'Acme'],
      ['a project, with its client', { kind: 'project', id: 'p1' }, 'Acme'],
    ] as const)('opens %s a link names in other letter case', async (_n, target, name) => {
      const host = await showTarget(target, mixed);
      expect(host.textContent).not.toContain('No longer there');
      expect(host.textContent).not.toContain('Unknown Client');
      expect(host.textContent).toContain(name);
    });
  });

  // Each row's figures: the client's rate in its currency (none for the internal client), a project's
  // own rate in its client's currency or the client rate, this month's minutes of that very row, the
  // number of overrun projects, a project's budget (marked only when overrun) and an open amount only
  // when there is one.
  it("shows each row's rate, minutes, budget and open amount", async () => {
    const shown: Catalog = {
      clients: [client('C1', 'Acme', { currencyCode: 'USD', hourlyRate: 100 }), client('C2', 'Beta', { currencyCode: 'EUR' }), client('RURE-INTERNAL', 'Internal', { hourlyRate: 0 })],
      projects: [project('P1', 'C1', 'Site', { hourlyRate: 120 }), project('P2', 'C1', 'Ops'), project('P3', 'C2', 'Shop')],
    };
    vi.spyOn(appCommands, 'getReport').mockResolvedValue({
      clients: [{ id: 'C1', totalMinutes: 150, projects: [{ id: 'P1', totalMinutes: 90 }, { id: 'P2', totalMinutes: 60 }] }],
      budgets: [
        { projectId: 'P2', state: 'tight', budgetType: 'money', consumed: 90, limit: 100, currencyCode: 'USD' },
        { projectId: 'P3', state: 'over', budgetType: 'hours', consumed: 700, limit: 600, currencyCode: 'EUR' },
      ],
      openByClient: [
        { clientId: 'C1', openMinutes: 150, amount: 300, currencyCode: 'USD', oldestStart: '2026-05-01T08:00:00Z' },
        { clientId: 'C2', openMinutes: 0, amount: 0, currencyCode: 'EUR', oldestStart: null },
      ],
    } as never);
    vi.spyOn(Element.prototype, 'clientWidth', 'get').mockReturnValue(1400);
    const host = await showTarget({ kind: 'list' }, shown);
    const cells = (name: string) =>
      [...host.querySelector(`[role="row"][aria-label="${name}"]`)!.querySelectorAll('[role="gridcell"]')].slice(1, 5).map((c) => c.textContent!.trim());
    expect(['Acme', 'Site', 'Ops', 'Beta', 'Shop', 'Internal'].map((name) => [name, ...cells(name)])).toEqual([
      ['Acme', '$100.00', '2:30', '—', '$300.00'],
      ['Site', '$120.00', '1:30', '—', '—'],
      ['Ops', 'Client rate', '1:00', '$90.00 / $100.00', '—'],
      ['Beta', '€100.00', '0:00', '⚠ 1 over', '—'],
      ['Shop', 'Client rate', '0:00', '⚠ 11:40 / 10:00', '—'],
      ['Internal', '—', '0:00', '—', '—'],
    ]);
  });

  it('says a client or project is gone when the catalog no longer holds it, and leads back to the list', async () => {
    const host = await showTarget({ kind: 'project', id: 'P99' });
    expect(host.textContent).toContain('This client or project has been removed meanwhile.');
    [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'To clients & projects')!.click();
    await settle();
    expect(mainNav.kunden).toEqual({ kind: 'list' });
  });

  // A client just added opens its page, which waits for the catalog read after the write; the list
  // waits for the first catalog. A read that fails says so and reads again on asking.
  it.each([
    ['the page of a client just added', { kind: 'client', id: 'C9' } as const, catalog],
    ['the list before any catalog', { kind: 'list' } as const, null],
  ])('%s tells that the catalog could not be read, and reads it again on Try again', async (_n, target, held) => {
    onTestFinished(() => {
      catalogCache.failed = false;
      catalogCache.stale = false;
    });
    const host = await showTarget(target);
    catalogCache.value = held;
    vi.mocked(appCommands.getCatalog).mockRejectedValue(new Error('database is locked'));
    catalogCache.written();
    appStore.snapshot = { ...appStore.snapshot!, dataRevision: appStore.dataRevision + 1 };
    await settle();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("Couldn't load data.");

    const added = { ...catalog, clients: [...catalog.clients, client('C9', 'Nine')] };
    vi.mocked(appCommands.getCatalog).mockResolvedValue(added);
    [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Try again')!.click();
    await settle();
    expect(host.querySelector('[role="alert"]')).toBeNull();
    expect(host.textContent).toContain('Nine');
  });

  // A client's page steps through the active clients in the list's name order, archived ones left out.
  it("steps a client's page through the active clients by name", async () => {
    const host = await showTarget({ kind: 'client', id: 'C2' });
    expect(host.querySelector('.pager .tabular')?.textContent?.trim()).toBe('4 of 4');
    host.querySelector<HTMLButtonElement>('[aria-label="Previous client"]')!.click();
    await settle();
    expect(mainNav.kunden).toEqual({ kind: 'client', id: 'C3' });
  });

  // This month's figures (and a budget of the week) count from today: the list open at 23:59:30 on
  // 31 May shows May's minutes, which at midnight are no figures of June.
  it('asks for the figures again when midnight passes while the page shows', async () => {
    const before = appStore.now;
    onTestFinished(() => {
      appStore.now = before;
    });
    appStore.now = new Date(2026, 4, 31, 23, 59, 30).getTime();
    const report = vi.spyOn(appCommands, 'getReport').mockReturnValue(new Promise(() => {}));
    showCatalog(catalog);
    mountForTest(ClientsPage, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
    appStore.now += 20_000;
    await settle();
    expect(report).toHaveBeenCalledTimes(1);
    appStore.now += 20_000;
    await settle();
    expect(report).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['the list', null],
    ["a client's page", { kind: 'client', id: 'C1' }],
  ] as const)('names the new month on %s when the month turns while it shows', async (_n, target) => {
    const before = appStore.now;
    onTestFinished(() => {
      appStore.now = before;
      mainNav.apply({ kind: 'page', page: 'heute' });
    });
    appStore.now = new Date(2026, 4, 31, 23, 59, 30).getTime();
    vi.spyOn(appCommands, 'getReport').mockReturnValue(new Promise(() => {}));
    showCatalog(catalog);
    if (target) mainNav.apply({ kind: 'kunden', target });
    const host = document.body.appendChild(document.createElement('div'));
    mountForTest(ClientsPage, { target: host });
    await settle();
    expect([host.textContent?.includes('May'), host.textContent?.includes('June')]).toEqual([true, false]);
    appStore.now += 60_000;
    await settle();
    expect([host.textContent?.includes('May'), host.textContent?.includes('June')]).toEqual([false, true]);
  });

  // Figures that could not be read anew are no figures of the month the page names.
  it("shows no figures of the month before when this month's figures fail to load", async () => {
    const before = appStore.now;
    onTestFinished(() => {
      appStore.now = before;
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    appStore.now = new Date(2026, 4, 31, 23, 59, 30).getTime();
    vi.spyOn(appCommands, 'getReport')
      .mockResolvedValueOnce({ clients: [{ id: 'C1', totalMinutes: 90, projects: [{ id: 'P1', totalMinutes: 90 }] }] } as never)
      .mockRejectedValue('database is locked');
    showCatalog(catalog);
    mainNav.apply({ kind: 'kunden', target: { kind: 'list' } });
    onTestFinished(() => mainNav.apply({ kind: 'page', page: 'heute' }));
    const host = document.body.appendChild(document.createElement('div'));
    mountForTest(ClientsPage, { target: host });
    await settle();
    const minutes = () => [...host.querySelectorAll('.tabular')].map((cell) => cell.textContent!.trim()).filter((t) => /^\d+:\d\d$/.test(t));
    expect(minutes()).toContain('1:30');
    appStore.now += 60_000;
    await settle();
    expect(host.textContent).toContain('June');
    expect(minutes().filter((m) => m !== '0:00')).toEqual([]);
  });

  it('reads only well-formed figures of the report', () => {
    expect(figures.clientMinutes.get('C1')).toBe(90);
    expect(figures.projectMinutes.get('P1')).toBe(60);
    expect([...figures.budgets.keys()]).toEqual(['P3']);
    expect(catalogFigures(null)).toEqual(emptyFigures());
  });

  // The report groups time by the client an entry names: billed time of a project moved to another
  // client keeps the client it was billed to, so the project comes under both clients' rows.
  it('adds up the minutes of a project the report lists under more than one client', () => {
    const moved = catalogFigures({
      clients: [
        { id: 'C2', totalMinutes: 45, projects: [{ id: 'P1', totalMinutes: 45 }] },
        { id: 'C1', totalMinutes: 120, projects: [{ id: 'P1', totalMinutes: 100 }, { id: 'P2', totalMinutes: 20 }] },
      ],
    });
    expect([moved.projectMinutes.get('P1'), moved.projectMinutes.get('P2')]).toEqual([145, 20]);
    expect([moved.clientMinutes.get('C1'), moved.clientMinutes.get('C2')]).toEqual([120, 45]);
  });
});

describe('a large catalog', () => {
  // 200 clients with ten projects each.
  const large: Catalog = {
    clients: Array.from({ length: 200 }, (_, c) => client(`C${c}`, `Client ${String(c).padStart(3, '0')}`)),
    projects: Array.from({ length: 2000 }, (_, p) => project(`P${p}`, `C${Math.floor(p / 10)}`, `Project ${String(p).padStart(4, '0')}`)),
  };

  it('draws the rows in view only, each in its place among all of them, and narrows by search to a list drawn whole', async () => {
    vi.spyOn(appCommands, 'getReport').mockReturnValue(new Promise(() => {}));
    mainNav.apply({ kind: 'kunden', target: { kind: 'list' } });
    onTestFinished(() => mainNav.apply({ kind: 'page', page: 'heute' }));
    showCatalog(large);
    const host = document.body.appendChild(document.createElement('div'));
    mountForTest(ClientsPage, { target: host });
    await settle();
    const grid = host.querySelector('[role="grid"]')!;
    const drawn = () => [...grid.querySelectorAll<HTMLElement>('[role="rowgroup"] [role="row"]')];
    expect(grid.getAttribute('aria-rowcount')).toBe(String(1 + 200 + 2000));
    expect(drawn().length).toBeGreaterThan(5);
    expect(drawn().length).toBeLessThan(100);
    expect(drawn().slice(0, 3).map((r) => [r.getAttribute('aria-label'), r.getAttribute('aria-rowindex'), r.style.height])).toEqual([
      ['Client 000', '2', '52px'],
      ['Project 0000', '3', '37px'],
      ['Project 0001', '4', '37px'],
    ]);

    const search = host.querySelector<HTMLInputElement>('input[type="search"]')!;
    search.value = 'Project 1999';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    const rows = [...grid.querySelectorAll<HTMLElement>('[role="row"][aria-label]')];
    expect(rows.map((r) => [r.getAttribute('aria-label'), r.style.height])).toEqual([
      ['Client 199', ''],
      ['Project 1999', ''],
    ]);
    expect(grid.getAttribute('aria-rowcount')).toBeNull();
  });
});

describe('small rules', () => {
  it.each([
    [['a', 'b', 'c'], 'b', { index: 2, total: 3, previous: 'a', next: 'c' }],
    [['a', 'b', 'c'], 'a', { index: 1, total: 3, previous: null, next: 'b' }],
    [['a'], 'x', null],
  ])('pager of %j at %s', (ids, id, expected) => {
    expect(pagerPosition(ids, id)).toEqual(expected);
  });

  it.each([
    [120, 80, 120],
    [0, 80, 80],
    [null, 80, 80],
  ])('project rate %s with client rate %s is %s', (own, clientRate, rate) => {
    expect(effectiveProjectRate({ hourlyRate: own }, { hourlyRate: clientRate })).toBe(rate);
  });

  it('offers the client colour and the current currency when they are not among the choices', () => {
    expect(clientColours('#5b8def')).toHaveLength(7);
    expect(clientColours('#123abc').at(-1)).toBe('#123ABC');
    // Stored as another app, an old version or a hand-edited file wrote them: a swatch is always a
    // colour the picker can draw and choose, and never a second swatch of an offered one.
    const offered = clientColours();
    for (const [stored, extra] of [
      [' #5b8def ', null], ['5B8DEF', null], ['#fff', '#FFFFFF'], [' #10b981 ', '#10B981'], ['#000000', '#000000'],
      ['#FFFFFF80', null], ['red', null], ['rgb(1,2,3)', null], ['#GGGGGG', null], ['', null], [null, null],
    ] as const) {
      expect(clientColours(stored), String(stored)).toEqual(extra ? [...offered, extra] : offered);
    }
    expect(currencyChoices('HUF').map((c) => c.value).at(-1)).toBe('HUF');
    expect(currencyChoices('EUR')[0].label).toBe('EUR  €');
  });

  it.each([
    ['en', ['Inherit', 'None', '5 min', '6 min', '10 min', '15 min', '30 min'], ['Round up', 'Round down', 'Round to nearest']],
    ['de', ['Übernehmen', 'Keine', '5 Min.', '6 Min.', '10 Min.', '15 Min.', '30 Min.'], ['Aufrunden', 'Abrunden', 'Kaufmännisch runden']],
  ])('labels the rounding choices in %s', (language, increments, modes) => {
    resetTextsForTests(language as 'en' | 'de');
    expect(roundingChoices()).toEqual([0, 1, 5, 6, 10, 15, 30].map((n, i) => ({ value: String(n), label: increments[i] })));
    expect(roundingModeChoices().map((m) => [m.value, m.label])).toEqual([['up', modes[0]], ['down', modes[1]], ['nearest', modes[2]]]);
  });

  it('shows a stored rounding increment the list does not offer, among the others in order', () => {
    resetTextsForTests('en');
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(ClientsRounding, { target, props: { increment: 20, mode: 'up' } });
    flushSync();
    const [increment, mode] = [...target.querySelectorAll('button.field')].map((b) => b.textContent!.trim());
    expect([increment, mode]).toEqual(['20 min', 'Round up']);
    expect(roundingChoices(20).map((c) => c.value)).toEqual(['0', '1', '5', '6', '10', '15', '20', '30']);
    expect(roundingChoices(15)).toEqual(roundingChoices());
  });

  it('saves rounding and budget as the form says', () => {
    const base = { ...projectForm(null, 'C1'), name: 'X', roundingIncrement: 1, roundingMode: 'up' as const, budgetType: '' };
    expect(projectInput(base)).toMatchObject({ roundingIncrementMinutes: 1, roundingMode: null, budgetType: null, budgetAmount: 0, budgetPeriod: null });
    expect(projectInput({ ...base, roundingIncrement: 15 })).toMatchObject({ roundingMode: 'up' });
  });
});

describe('delete and archive questions', () => {
  it.each([
    [{ deleteCount: 0, deleteMinutes: 0, keepCount: 0 }, 'empty', 'The project has no entries.', 'Delete project'],
    [{ deleteCount: 1, deleteMinutes: 90, keepCount: 0 }, 'all', 'The project and 1 entry (1:30 h) are deleted.', 'Delete project and 1 entry'],
    [
      { deleteCount: 2, deleteMinutes: 120, keepCount: 3 },
      'partial',
      '2 unbilled entries (2:00 h) are deleted. 3 entries are billed in zuruz and stay — so the project is archived and locked.',
      'Delete 2 entries',
    ],
  ])('plan %j', (plan, kind, message, confirmLabel) => {
    expect(deletePlanKind(plan)).toBe(kind);
    expect(deletePlanTexts(plan)).toEqual({ message, confirmLabel });
  });

  it.each([
    [1, 'Its active project goes to the archive too.'],
    [0, 'Its 0 active projects go to the archive too.'],
    [3, 'Its 3 active projects go to the archive too.'],
  ])('archiving a client with %i active projects', (n, start) => {
    expect(archiveClientMessage(n).startsWith(start)).toBe(true);
  });
});

describe('flows', () => {
  it.each([
    ['archived', '“Web shop” archived'],
    ['deleted', '“Web shop” removed (no entries)'],
  ] as const)('archiving a project that comes back %s', async (outcome, toast) => {
    vi.spyOn(appCommands, 'deleteProject').mockResolvedValue(outcome);
    expect(await archiveProject(catalog.projects[2])).toBe(true);
    expect(feedbackState.toast?.message).toBe(toast);
  });

  // Each of these asks first: cancelling sends nothing, confirming sends the id of the item asked about.
  it.each([
    ['archiving a client', 'deleteClient', () => archiveClient(catalog.clients[1], catalog), 'C2'],
    ['deleting a client for good', 'permanentlyDeleteClient', () => deleteClientPermanently(catalog.clients[4]), 'C4'],
    ['deleting a project', 'deleteProjectAndEntries', () => deleteProject(catalog.projects[2]), 'P3'],
  ] as const)('%s runs only once confirmed, on that item', async (_n, command, run, id) => {
    vi.spyOn(appCommands, 'projectDeletePlan').mockResolvedValue({ deleteCount: 1, deleteMinutes: 5, keepCount: 0, running: false });
    const send = vi.spyOn(appCommands, command).mockResolvedValue('deleted' as never);
    const answer = async (confirm: boolean) => {
      const done = run();
      await settle();
      expect(feedbackState.confirm).not.toBeNull();
      if (confirm) feedbackState.confirm!.onconfirm();
      else feedbackState.confirm!.oncancel();
      return done;
    };
    expect(await answer(false)).toBe(false);
    expect(send).not.toHaveBeenCalled();
    expect(await answer(true)).toBe(true);
    expect(send.mock.calls).toEqual([[id]]);
  });

  it('stops before asking when the plan fails or a timer runs on the project', async () => {
    const plan = vi.spyOn(appCommands, 'projectDeletePlan').mockRejectedValueOnce('database is locked');
    const del = vi.spyOn(appCommands, 'deleteProjectAndEntries');
    expect(await deleteProject(catalog.projects[2])).toBe(false);
    expect(feedbackState.toast?.message).toBe('database is locked');
    plan.mockResolvedValueOnce({ deleteCount: 1, deleteMinutes: 5, keepCount: 0, running: true });
    expect(await deleteProject(catalog.projects[2])).toBe(false);
    expect(feedbackState.toast?.message).toBe("Stop this project's running timer first, then you can delete it.");
    expect(feedbackState.confirm).toBeNull();
    expect(del).not.toHaveBeenCalled();
  });
});

describe('the project page', () => {
  it("writes its entries' days in the language the user switches to while it shows", async () => {
    const entry = { id: 'E1', description: 'Call', startTime: new Date(2026, 2, 5, 9).toISOString(), isRunning: false, durationMinutes: 30, origin: 'timer' };
    vi.spyOn(appCommands, 'getProjectEntries').mockResolvedValue([entry] as never);
    const target = document.createElement('div');
    document.body.appendChild(target);
    mountForTest(ClientsProject, { target, props: { catalog, project: catalog.projects[0], figures } });
    await settle();
    const day = () => target.querySelector('.entries li .meta')?.textContent;
    expect(day()).toBe('Mar 5');
    setUiLanguage('de');
    await settle();
    expect(day()).toBe('5. März');
  });

  // An hours limit is its hours times 60 and may lie a hair above or below its whole minute (8.3
  // hours give 498.00000000000006): the excess is that of the whole minutes the figures show.
  it.each([
    ['hours, the limit a hair above its minute', 'hours', 540, 8.3 * 60, '⚠ 09:00 / 08:18 · 0:42 over'],
    ['hours, the limit a hair below its minute', 'hours', 300, 4.1 * 60, '⚠ 05:00 / 04:06 · 0:54 over'],
    ['money', 'money', 1250.5, 1000, '⚠ €1,250.50 / €1,000.00 · €250.50 over'],
  ] as const)('tells how far a budget in %s is over', async (_n, budgetType, consumed, limit, line) => {
    vi.spyOn(appCommands, 'getProjectEntries').mockResolvedValue([]);
    const over: CatalogFigures = {
      ...emptyFigures(),
      budgets: new Map([['P1', { projectId: 'P1', state: 'over', budgetType, consumed, limit, currencyCode: 'EUR' } as never]]),
    };
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(ClientsProject, { target, props: { catalog, project: catalog.projects[0], figures: over } });
    await settle();
    expect(target.querySelector('.budget-line')?.textContent?.trim()).toBe(line);
  });

  it('lists an entry whose start it cannot read with a dash for its day', async () => {
    const entry = { id: 'E1', description: 'Call', startTime: 'not a time', isRunning: false, durationMinutes: 30, origin: 'timer' };
    vi.spyOn(appCommands, 'getProjectEntries').mockResolvedValue([entry] as never);
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(ClientsProject, { target, props: { catalog, project: catalog.projects[0], figures } });
    await settle();
    expect(target.querySelector('.entries li .meta')?.textContent).toBe('—');
    expect(target.textContent).toContain('Call');
  });

  it('says its entries could not be read once they fail to load after a change, not that it has none, and reads them again on Try again', async () => {
    const kept = appStore.snapshot;
    onTestFinished(() => {
      appStore.snapshot = kept;
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    appStore.snapshot = { revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings: {} } as unknown as AppSnapshot;
    const entry = { id: 'E1', description: 'Call', startTime: new Date(2026, 2, 5, 9).toISOString(), isRunning: false, durationMinutes: 30, origin: 'timer' };
    vi.spyOn(appCommands, 'getProjectEntries').mockResolvedValueOnce([entry] as never).mockRejectedValue('database is locked');
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(ClientsProject, { target, props: { catalog, project: catalog.projects[0], figures } });
    await settle();
    expect(target.textContent).toContain('Call');
    appStore.snapshot = { ...appStore.snapshot, revision: 2, dataRevision: 2 };
    await settle();
    expect(target.textContent).not.toContain('Call');
    expect(target.querySelector('[role="alert"]')?.textContent).toBe("Couldn't load data.");
    expect(target.textContent).not.toContain('No entries on this project yet.');
    expect(target.textContent).not.toContain('total 0:00');

    vi.mocked(appCommands.getProjectEntries).mockResolvedValue([entry] as never);
    [...target.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Try again')!.click();
    await settle();
    expect(target.querySelector('[role="alert"]')).toBeNull();
    expect(target.textContent).toContain('Call');
    expect(target.textContent).toContain('total 0:30');
  });
});

// The start is answered once it is written, before the snapshot that shows its timer: a double-click's
// second click would start the project again (with Shift, a second timer beside the first).
describe('a double-click on Start', () => {
  const click = (el: Element, detail: number) =>
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail, shiftKey: true }));
  const startButtons = (host: HTMLElement) =>
    [...host.querySelectorAll<HTMLElement>('button')].filter((b) => b.textContent?.trim() === 'Start');

  it.each([
    ["the project's page", () => mountForTest(ClientsProject, { target: document.body.appendChild(document.createElement('div')), props: { catalog, project: catalog.projects[0], figures } })],
    ['the list', () => {
      vi.spyOn(appCommands, 'getReport').mockReturnValue(new Promise(() => {}));
      showCatalog(catalog);
      // The page shows what the window's navigation holds, which an earlier test may have left on a client.
      mainNav.apply({ kind: 'kunden', target: { kind: 'list' } });
      onTestFinished(() => mainNav.apply({ kind: 'page', page: 'heute' }));
      mountForTest(ClientsPage, { target: document.body.appendChild(document.createElement('div')) });
    }],
  ])('starts once on %s', async (_where, mountPage) => {
    vi.spyOn(appCommands, 'getProjectEntries').mockResolvedValue([] as never);
    const start = vi.spyOn(appCommands, 'startTimer').mockResolvedValue('E1' as never);
    mountPage();
    await settle();
    const button = startButtons(document.body)[0];
    click(button, 1);
    await settle();
    click(button, 2);
    await settle();
    expect(start).toHaveBeenCalledTimes(1);
  });
});

// A restore takes the row out of the archive as soon as it is answered; the next archived row's
// Restore then stands where it was, under a double-click's second click.
describe('a double-click on Restore in the archive', () => {
  it('restores the row clicked only', async () => {
    vi.spyOn(appCommands, 'getReport').mockReturnValue(new Promise(() => {}));
    showCatalog(catalog);
    const restoreClient = vi.spyOn(appCommands, 'restoreClient').mockImplementation(async (id) => {
      catalogCache.value = { ...catalog, clients: catalog.clients.map((c) => (c.id === id ? { ...c, isActive: true } : c)) };
    });
    const restoreProject = vi.spyOn(appCommands, 'restoreProject').mockResolvedValue(undefined as never);
    mainNav.openKunden({ kind: 'list', archived: true });
    onTestFinished(() => mainNav.openKunden({ kind: 'list' }));
    mountForTest(ClientsPage, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
    const firstRestore = () => [...document.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent?.trim() === 'Restore')!;
    const click = (detail: number) =>
      firstRestore().dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }));
    click(1);
    await settle();
    expect(restoreClient.mock.calls).toEqual([['C4']]);
    click(2);
    await settle();
    expect(restoreClient.mock.calls).toEqual([['C4']]);
    expect(restoreProject).not.toHaveBeenCalled();
  });
});

describe('edit drafts', () => {
  const make = (send: (v: { name: string }) => Promise<unknown>) => new EditDraft({ name: 'Acme' }, (v) => v.name.trim() !== '', send);

  it('tracks dirtiness against the stored value and keeps the window flag on it while bound', () => {
    const edit = make(async () => {});
    const unbind = edit.bind();
    flushSync();
    expect(edit.dirty).toBe(false);
    edit.draft.name = 'Acme GmbH';
    flushSync();
    expect(edit.dirty).toBe(true);
    expect(mainNav.dirty).toBe(true);
    edit.discard();
    flushSync();
    expect(edit.draft.name).toBe('Acme');
    expect(mainNav.dirty).toBe(false);
    unbind();
    expect(mainNav.saveHandler).toBeNull();
  });

  it('refuses to save an invalid draft, keeps a failed save dirty and reports it', async () => {
    const send = vi.fn().mockRejectedValueOnce('name taken').mockResolvedValue(undefined);
    const edit = make(send);
    edit.draft.name = '  ';
    expect(await edit.save()).toBe(false);
    expect(send).not.toHaveBeenCalled();
    edit.draft.name = 'Beta';
    expect(await edit.save()).toBe(false);
    expect(edit.dirty).toBe(true);
    expect(feedbackState.toast?.message).toContain('name taken');
    expect(await edit.save()).toBe(true);
    expect(edit.dirty).toBe(false);
    expect(send).toHaveBeenLastCalledWith({ name: 'Beta' });
  });

  // A save may wait for the suite's writer lock for seconds while the fields stay open to typing.
  it('keeps the window guarding what was typed while a save from the save bar was on its way', async () => {
    let answer: () => void = () => {};
    const edit = make(() => new Promise<void>((resolve) => (answer = resolve)));
    const unbind = edit.bind();
    edit.draft.name = 'Acme GmbH';
    flushSync();
    const committed = edit.commit();
    edit.draft.name = 'Acme GmbH & Co';
    flushSync();
    answer();
    await committed;
    flushSync();
    expect(edit.dirty).toBe(true);
    expect(mainNav.dirty).toBe(true);
    unbind();
  });

  // Another window or app writes the record while the page holds an edit of it.
  it.each([
    ['a rename while the rate is edited', { rate: 120 }, { name: 'Acme AG', rate: 100 }, { name: 'Acme AG', rate: 120 }, true],
    ['a new rate while the name is edited', { name: 'Acme GmbH' }, { name: 'Acme', rate: 90 }, { name: 'Acme GmbH', rate: 90 }, true],
    ['the same rate as the one typed', { rate: 120 }, { name: 'Acme', rate: 120 }, { name: 'Acme', rate: 120 }, false],
    ['a change with nothing edited', {}, { name: 'Acme AG', rate: 90 }, { name: 'Acme AG', rate: 90 }, false],
  ] as const)('takes %s into the fields not edited', (_, typed, stored, draft, dirty) => {
    const edit = new EditDraft({ name: 'Acme', rate: 100 }, () => true, async () => {});
    Object.assign(edit.draft, typed);
    edit.follow(stored);
    expect([{ ...edit.draft }, edit.dirty]).toEqual([draft, dirty]);
  });
});
