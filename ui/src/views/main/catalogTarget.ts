// Where the clients-and-projects page opens: the target and its section text in navigation requests.

export type CatalogTarget =
  | { kind: 'list'; archived?: boolean }
  | { kind: 'client'; id: string }
  | { kind: 'project'; id: string }
  | { kind: 'newClient' }
  | { kind: 'newProject'; clientId: string };

const idPattern = /^[A-Za-z0-9_-]+$/;

/** The section text of a target; the list has none. */
export function catalogSectionText(target: CatalogTarget): string | null {
  switch (target.kind) {
    case 'newClient':
      return 'newclient';
    case 'client':
      return `client-${target.id}`;
    case 'project':
      return `project-${target.id}`;
    case 'newProject':
      return `newproject-${target.clientId}`;
    default:
      return null;
  }
}

/** The target a section text names, or null for any other text. */
export function parseCatalogSection(text: string | null | undefined): CatalogTarget | null {
  if (!text) return null;
  if (text === 'newclient') return { kind: 'newClient' };
  const match = /^(client|project|newproject)-(.+)$/.exec(text);
  if (!match || !idPattern.test(match[2])) return null;
  if (match[1] === 'client') return { kind: 'client', id: match[2] };
  if (match[1] === 'project') return { kind: 'project', id: match[2] };
  return { kind: 'newProject', clientId: match[2] };
}
