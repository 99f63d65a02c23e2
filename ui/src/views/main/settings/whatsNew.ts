// What changed between two versions, read from the changelogs the UI carries (one section per
// release, newest first), and the version order used to decide what the user has not seen yet.

export interface ReleaseMedia {
  alt: string;
  file: string;
}
export type ReleaseItemKind = 'highlight' | 'fix' | 'normal';
export interface ReleaseItem {
  id: string;
  kind: ReleaseItemKind;
  title: string;
  text?: string;
  version: string;
  media?: ReleaseMedia;
}
export interface Release {
  version: string;
  items: ReleaseItem[];
  hero?: ReleaseMedia;
  overview: boolean;
}
export interface WhatsNewDigest {
  from: string;
  to: string;
  versions: string[];
  hero?: { version: string; media: ReleaseMedia };
  highlights: ReleaseItem[];
  others: ReleaseItem[];
  fixes: ReleaseItem[];
}

const headingPattern = /^##\s+\[?(\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?)\]?/;
const itemPattern = /^[-*]\s+(.*)$/;
const mediaPattern = /^(\s*)!\[([^\]]*)\]\(\s*([A-Za-z0-9][A-Za-z0-9._-]*)\s*\)\s*$/;

/** One item line's kind, id, title and text. */
export function parseReleaseItem(raw: string, version: string): ReleaseItem {
  let text = raw.trim();
  let kind: ReleaseItemKind = 'normal';
  const tag = /^\[(highlight|fix)\]\s*/i.exec(text);
  if (tag) {
    kind = tag[1].toLowerCase() as ReleaseItemKind;
    text = text.slice(tag[0].length);
  }
  let id: string | null = null;
  text = text.replace(/\s*\{#([A-Za-z0-9_-]+)\}/, (_m, found: string) => ((id = found), '')).trim();
  let title = text;
  let body: string | undefined;
  const bold = /^\*\*(.+?)\*\*\s*(?:[—–:-]\s*)?([\s\S]*)$/.exec(text);
  if (bold) {
    title = bold[1];
    body = bold[2].trim() || undefined;
  }
  const item: ReleaseItem = {
    id: id ?? title.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, ' ').trim(),
    kind,
    title,
    version,
  };
  if (body !== undefined) item.text = body;
  return item;
}

export function parseChangelog(markdown: string): Release[] {
  const releases: Release[] = [];
  let current: Release | null = null;
  for (const line of markdown.split(/\r?\n/)) {
    const heading = headingPattern.exec(line);
    if (heading) {
      current = { version: heading[1], items: [], overview: line.includes('{#seit-swift}') };
      releases.push(current);
      continue;
    }
    if (line.startsWith('## ')) {
      current = null;
      continue;
    }
    if (!current) continue;
    const item = itemPattern.exec(line);
    if (item) {
      current.items.push(parseReleaseItem(item[1], current.version));
      continue;
    }
    const media = mediaPattern.exec(line);
    if (!media) continue;
    const found = { alt: media[2].trim(), file: media[3] };
    const last = current.items[current.items.length - 1];
    if (!last) current.hero ??= found;
    else if (media[1].length > 0) last.media ??= found;
  }
  return releases;
}

/** The German list's versions, each replaced by the English release of the same version when there is one. */
export function mergeChangelogs(german: Release[], english: Release[]): Release[] {
  return german.map((de) => {
    const en = english.find((r) => r.version === de.version);
    return en ? { ...en, overview: en.overview || de.overview } : de;
  });
}

const numberOr0 = (part: string | undefined): number => (part !== undefined && /^\d+$/.test(part) ? Number(part) : 0);

/** Negative, 0 or positive as a is below, equal to or above b; pre-releases sort below their release. */
export function compareVersions(a: string, b: string): number {
  const [coreA, preA] = splitVersion(a);
  const [coreB, preB] = splitVersion(b);
  const partsA = coreA.split('.');
  const partsB = coreB.split('.');
  for (let i = 0; i < Math.max(partsA.length, partsB.length); i += 1) {
    const d = numberOr0(partsA[i]) - numberOr0(partsB[i]);
    if (d !== 0) return Math.sign(d);
  }
  if (preA === preB) return 0;
  if (preA === null) return 1;
  if (preB === null) return -1;
  const idsA = preA.split('.');
  const idsB = preB.split('.');
  for (let i = 0; i < Math.max(idsA.length, idsB.length); i += 1) {
    const x = idsA[i];
    const y = idsB[i];
    if (x === undefined) return -1;
    if (y === undefined) return 1;
    const numeric = /^\d+$/.test(x) && /^\d+$/.test(y);
    const d = numeric ? Number(x) - Number(y) : x < y ? -1 : x > y ? 1 : 0;
    if (d !== 0) return Math.sign(d);
  }
  return 0;
}

function splitVersion(v: string): [string, string | null] {
  const at = v.indexOf('-');
  return at < 0 ? [v, null] : [v.slice(0, at), v.slice(at + 1)];
}

export function digestBetween(releases: Release[], from: string, to: string, withOverview = false): WhatsNewDigest | null {
  const covered = releases
    .filter((r) => compareVersions(r.version, from) > 0 && compareVersions(r.version, to) <= 0 && (withOverview || !r.overview))
    .sort((a, b) => compareVersions(b.version, a.version));
  const seen = new Set<string>();
  const items: ReleaseItem[] = [];
  for (const r of covered) {
    for (const item of r.items) {
      if (seen.has(item.id)) continue;
      seen.add(item.id);
      items.push(item);
    }
  }
  if (items.length === 0) return null;
  const highlights = items.filter((i) => i.kind === 'highlight');
  const heroRelease = covered.find((r) => r.hero);
  return {
    from,
    to,
    versions: covered.map((r) => r.version),
    hero: heroRelease?.hero ? { version: heroRelease.version, media: heroRelease.hero } : undefined,
    highlights: highlights.slice(0, 3),
    others: [...highlights.slice(3), ...items.filter((i) => i.kind === 'normal')],
    fixes: items.filter((i) => i.kind === 'fix'),
  };
}

export function digestForVersion(releases: Release[], version: string): WhatsNewDigest | null {
  const at = releases.findIndex((r) => r.version === version);
  if (at < 0) return null;
  return digestBetween(releases, releases[at + 1]?.version ?? '0.0.0', version, true);
}

/** The version to start from for users who come from the earlier app: the newest release older than the marked one. */
export function sinceOverviewStart(releases: Release[]): string | null {
  const marked = releases.find((r) => r.overview);
  if (!marked) return null;
  const older = releases
    .filter((r) => compareVersions(r.version, marked.version) < 0)
    .sort((a, b) => compareVersions(b.version, a.version));
  return older[0]?.version ?? '0.0.0';
}

const mediaTypes: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  mp4: 'video/mp4',
  webm: 'video/webm',
};

export const mediaType = (file: string): string =>
  mediaTypes[file.split('.').pop()?.toLowerCase() ?? ''] ?? 'application/octet-stream';

export const isVideo = (file: string): boolean => mediaType(file).startsWith('video/');

/** The bytes of a data address in base64 form; nothing for another address or a damaged one. */
function dataAddressBytes(address: string): Uint8Array | null {
  const comma = address.indexOf(',');
  if (comma < 0 || !/;base64$/i.test(address.slice(0, comma))) return null;
  let text: string;
  try {
    text = atob(address.slice(comma + 1));
  } catch {
    return null;
  }
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/**
 * The answer of the media command (a data address in base64 form, or the bytes) as an object
 * address of the file's type. The document's policy loads videos only from the program and from
 * object addresses, never from data addresses, so a video handed over as one would not play.
 */
export function mediaAddress(
  answer: unknown,
  file: string,
  toAddress: (blob: Blob) => string = (blob) => URL.createObjectURL(blob),
): string | null {
  const data = answerBytes(answer);
  return data ? toAddress(new Blob([data], { type: mediaType(file) })) : null;
}

function answerBytes(answer: unknown): BlobPart | null {
  if (typeof answer === 'string') return answer.startsWith('data:') ? (dataAddressBytes(answer) as BlobPart | null) : null;
  if (answer instanceof ArrayBuffer || ArrayBuffer.isView(answer)) return answer as BlobPart;
  if (Array.isArray(answer)) return new Uint8Array(answer as number[]);
  return null;
}

export const lastSeenKey = (appId: string): string => `rerud.whatsNew.${appId}.lastSeen`;
