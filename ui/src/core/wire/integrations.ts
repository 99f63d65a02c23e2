// Webhooks, the companion, MCP, agents and backup files.

import type { Id, Iso } from './base';

/** "pending", "delivered", "retrying" or "failed". */
export type DeliveryStatus = string;
export interface Webhook {
  id: Id;
  name: string | null;
  url: string | null;
  events: string[];
  isActive: boolean;
  retryAttempts: number;
  timeoutMs: number;
  hasSecret: boolean;
  createdAt: Iso | null;
  updatedAt: Iso | null;
  lastDelivery: { status: DeliveryStatus; responseCode: number | null; at: Iso | null } | null;
}
export interface WebhookTestResult {
  /** "success", "httpError", "invalidUrl" or "error". */
  kind: string;
  statusCode: number | null;
  message: string | null;
}
export interface WebhookDelivery {
  id: Id;
  webhookId: Id | null;
  event: string | null;
  status: DeliveryStatus | null;
  attempts: number;
  responseCode: number | null;
  responseBody: string | null;
  createdAt: Iso | null;
  lastAttemptAt: Iso | null;
  nextRetryAt: Iso | null;
}
/** A phone pairing; times are integers as the companion service keeps them. */
export interface Pairing {
  id: Id;
  /** "waiting", "expired" or "active". */
  state: string;
  deviceName: string | null;
  createdAt: number;
  expiresAt: number;
  claimedAt: number | null;
  lastSeenAt: number | null;
  claimCode: string | null;
}
export interface CompanionStatus {
  enabled: boolean;
  listening: boolean;
  port: number | null;
  /** Why the companion is not listening. */
  error: string | null;
  pairings: Pairing[];
  receivedThisSession: number;
}
export interface PairingOffer {
  id: Id;
  qrSvg: string;
  expiresAt: number;
}
export interface McpClientRow {
  client: string;
  displayName: string;
  /** The server entry is in the client's configuration. */
  installed: boolean;
  /** The client is present on this machine. */
  available: boolean;
  configPath: string;
}
export interface McpStatus {
  bundled: boolean;
  runtimePath: string | null;
  clients: McpClientRow[];
}
export interface AgentToolStatus {
  tool: string;
  displayName: string;
  detected: boolean;
  enabled: boolean;
  idleMinutes: number;
  configPath: string | null;
  error: string | null;
}
export interface OkMessage {
  ok: boolean;
  message: string | null;
}
export interface BackupSummary {
  clients: number;
  projects: number;
  entries: number;
  earliest: Iso | null;
  latest: Iso | null;
  createdAt: Iso;
  appVersion: string;
  modelVersion: string;
}
/** A backup file the user picked. */
export interface BackupFileInfo {
  path: string;
  encrypted: boolean;
  summary: BackupSummary;
  /** "rure", or "macos" for a store of the older macOS app. */
  source: string;
}
