// The catalog: clients and projects, and what deleting one does.

import type { Id } from './base';

/** A client of the catalog. */
export interface Client {
  id: string;
  /** Null for a client stored without a name (such as one taken over from the older macOS app). */
  name: string | null;
  color: string | null;
  currencyCode: string | null;
  hourlyRate: number;
  isActive: boolean;
  kgOrgId: string | null;
  roundingIncrementMinutes: number | null;
  roundingMode: string | null;
  createdAt: string;
  updatedAt: string;
}

/** A project of the catalog. */
export interface Project {
  id: Id;
  /** Null for a project stored without a client (such as one taken over from the older macOS app). */
  clientId: Id | null;
  name: string;
  projectDescription: string | null;
  /** Money per hour; 0 or below falls back to the client's rate (null only for a value that is not finite). */
  hourlyRate: number | null;
  billableDefault: boolean;
  isActive: boolean;
  kgEngagementId: string | null;
  roundingIncrementMinutes: number | null;
  roundingMode: string | null;
  budgetType: string | null;
  /** Hours for an hours budget, money for a money budget; sent also without a budget. */
  budgetAmount: number;
  budgetPeriod: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface Catalog {
  clients: Client[];
  projects: Project[];
}
export interface ProjectDeletePlan {
  deleteCount: number;
  deleteMinutes: number;
  keepCount: number;
  running: boolean;
}

/** What deleting a client or project did: gone, or kept inactive because something still needs it. */
export type DeleteOutcome = 'deleted' | 'archived';
