// Webhook drafts as the webhooks pane edits them: completeness, what is sent, and the list's texts.

import type { Webhook, WebhookTestResult } from '../../../core/wire';

export const webhookEventNames: { id: string; label: string }[] = [
  ['time_entry_created', 'Time Entry Created'],
  ['time_entry_updated', 'Time Entry Updated'],
  ['time_entry_deleted', 'Time Entry Deleted'],
  ['time_entry_started', 'Time Entry Started'],
  ['time_entry_stopped', 'Time Entry Stopped'],
  ['project_created', 'Project Created'],
  ['project_updated', 'Project Updated'],
  ['client_created', 'Client Created'],
  ['client_updated', 'Client Updated'],
].map(([id, label]) => ({ id, label }));

export const eventLabel = (event: string): string => webhookEventNames.find((e) => e.id === event)?.label ?? event;

export interface WebhookDraft {
  id: string | null;
  name: string;
  url: string;
  secret: string;
  hasSecret: boolean;
  removeSecret: boolean;
  events: string[];
  isActive: boolean;
  retryAttempts: number;
  timeoutMs: number;
}

export const newWebhookDraft = (): WebhookDraft => ({
  id: null,
  name: '',
  url: '',
  secret: '',
  hasSecret: false,
  removeSecret: false,
  events: ['time_entry_created'],
  isActive: true,
  retryAttempts: 3,
  timeoutMs: 30_000,
});

export const draftFromWebhook = (w: Webhook): WebhookDraft => ({
  id: w.id,
  name: w.name ?? '',
  url: w.url ?? '',
  secret: '',
  hasSecret: w.hasSecret,
  removeSecret: false,
  events: [...w.events],
  isActive: w.isActive,
  retryAttempts: w.retryAttempts,
  timeoutMs: w.timeoutMs,
});

const clampWhole = (value: number, min: number, max: number): number => {
  const n = Number.isFinite(value) ? Math.trunc(value) : 0;
  return Math.min(max, Math.max(min, n));
};
export const clampRetries = (n: number): number => clampWhole(n, 0, 10);
export const clampTimeoutMs = (n: number): number => clampWhole(n, 1_000, 300_000);

export function isHttpsUrl(text: string): boolean {
  try {
    const url = new URL(text);
    return url.protocol === 'https:' && url.hostname !== '';
  } catch {
    return false;
  }
}

export const isDraftComplete = (d: Pick<WebhookDraft, 'name' | 'url' | 'events'>): boolean =>
  d.name.trim() !== '' && isHttpsUrl(d.url.trim()) && d.events.length > 0;

/** The typed secret; "" removes a stored one; null keeps what is stored. */
export function secretToSend(d: Pick<WebhookDraft, 'id' | 'secret' | 'removeSecret'>): string | null {
  if (d.secret !== '') return d.secret;
  return d.id !== null && d.removeSecret ? '' : null;
}

export function toWebhookInput(d: WebhookDraft) {
  return {
    id: d.id,
    name: d.name,
    url: d.url.trim(),
    events: webhookEventNames.map((e) => e.id).filter((id) => d.events.includes(id)),
    isActive: d.isActive,
    secret: secretToSend(d),
    retryAttempts: clampRetries(d.retryAttempts),
    timeoutMs: clampTimeoutMs(d.timeoutMs),
  };
}

/**
 * The address as the list shows it: a user name and password standing before the host (an address
 * imported from an older store may carry them) are replaced by "•••", so that they never show in the
 * clear. The user part ends at the last "@" before the path, query or fragment.
 */
export const listedAddress = (url: string): string => url.replace(/^(\s*[a-z][a-z0-9+.-]*:\/\/)[^/?#\\]*@/i, '$1•••@');

/** "Events: …", then "last <time> · <status>" when the last delivery has a time. */
export function webhookMeta(
  w: Pick<Webhook, 'events' | 'lastDelivery'>,
  text: (key: string, ...args: unknown[]) => string,
  time: (iso: string) => string,
): string {
  const parts: string[] = [];
  if (w.events.length) {
    const known = w.events.filter((e) => webhookEventNames.some((n) => n.id === e));
    parts.push(text('webhook.events.summary', known.length ? known.map(eventLabel).join(', ') : w.events.join(',')));
  }
  const last = w.lastDelivery;
  if (last?.at) parts.push(text('webhook.lastDelivery', time(last.at), deliveryStatusText(last.status, text)));
  return parts.join(' · ');
}

export const deliveryStatusText = (status: string | null | undefined, text: (key: string) => string): string =>
  text(`webhook.delivery.${status || 'pending'}`);

export function webhookBadge(w: Pick<Webhook, 'isActive' | 'lastDelivery'>): { key: string; tone: 'warn' | 'neutral' | 'outline' } {
  if (w.lastDelivery?.status === 'failed') return { key: 'webhook.delivery.failed', tone: 'warn' };
  return w.isActive ? { key: 'webhook.active', tone: 'neutral' } : { key: 'webhook.inactive', tone: 'outline' };
}

export function testResultText(r: WebhookTestResult, text: (key: string, ...args: unknown[]) => string): string {
  switch (r.kind) {
    case 'success':
      return text('webhook.test.success', r.statusCode ?? 200);
    case 'httpError':
      return text('webhook.test.httpError', r.statusCode ?? 0);
    case 'invalidUrl':
      return text('webhook.test.invalidURL');
    default:
      return text('webhook.test.error', r.message ?? '');
  }
}
