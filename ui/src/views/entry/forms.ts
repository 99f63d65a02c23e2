// The form models of clients and projects and the records `create_client`, `update_client`,
// `create_project` and `update_project` take.

import type { Client, Project } from '../../core/wire';

export type RoundingMode = 'up' | 'down' | 'nearest';
/** A record's own rounding mode; null where it sets none (or one this version cannot read), so the
 * default mode applies: saved so, it stays so. */
export type StoredRoundingMode = RoundingMode | null;

export interface ClientForm {
  name: string;
  hourlyRate: number;
  color: string;
  currencyCode: string;
  roundingIncrement: number;
  roundingMode: StoredRoundingMode;
}

export interface ProjectForm {
  clientId: string;
  name: string;
  description: string;
  hourlyRate: number;
  billableDefault: boolean;
  roundingIncrement: number;
  roundingMode: StoredRoundingMode;
  budgetType: string;
  budgetAmount: number;
  budgetPeriod: string;
}

export const defaultClientColor = '#A6A8C4';

export function roundingModeOf(mode: string | null | undefined): StoredRoundingMode {
  return mode === 'up' || mode === 'down' || mode === 'nearest' ? mode : null;
}

export function clientForm(client: Client | null | undefined, defaultCurrency: string): ClientForm {
  return {
    name: client?.name ?? '',
    hourlyRate: client?.hourlyRate ?? 0,
    color: client?.color || defaultClientColor,
    currencyCode: client?.currencyCode || defaultCurrency,
    roundingIncrement: client?.roundingIncrementMinutes ?? 0,
    roundingMode: client ? roundingModeOf(client.roundingMode) : 'nearest',
  };
}

export function clientInput(form: ClientForm) {
  return {
    name: form.name,
    hourlyRate: Math.max(0, form.hourlyRate),
    color: form.color,
    currencyCode: form.currencyCode,
    roundingIncrementMinutes: form.roundingIncrement,
    roundingMode: form.roundingIncrement > 1 ? form.roundingMode : null,
  };
}

export function projectForm(project: Project | null | undefined, clientId = ''): ProjectForm {
  if (!project) {
    return {
      clientId,
      name: '',
      description: '',
      hourlyRate: 0,
      billableDefault: true,
      roundingIncrement: 0,
      roundingMode: 'nearest',
      budgetType: '',
      budgetAmount: 0,
      budgetPeriod: 'monthly',
    };
  }
  return {
    clientId: project.clientId ?? '',
    name: project.name ?? '',
    description: project.projectDescription ?? '',
    hourlyRate: project.hourlyRate ?? 0,
    billableDefault: project.billableDefault,
    roundingIncrement: project.roundingIncrementMinutes ?? 0,
    roundingMode: roundingModeOf(project.roundingMode),
    budgetType: project.budgetType ?? '',
    budgetAmount: project.budgetAmount ?? 0,
    // A budget stored without a period counts all the project's time, as its figures are counted:
    // the form shows it so, and saving another field leaves it a budget over the whole project.
    budgetPeriod: project.budgetPeriod || (project.budgetType ? 'total' : 'monthly'),
  };
}

export function projectInput(form: ProjectForm, withBudget = true) {
  const budget = withBudget && form.budgetType !== '';
  return {
    clientId: form.clientId,
    name: form.name,
    projectDescription: form.description === '' ? null : form.description,
    hourlyRate: Math.max(0, form.hourlyRate),
    billableDefault: form.billableDefault,
    roundingIncrementMinutes: form.roundingIncrement,
    roundingMode: form.roundingIncrement > 1 ? form.roundingMode : null,
    budgetType: budget ? form.budgetType : null,
    budgetAmount: budget ? Math.max(0, form.budgetAmount) : 0,
    budgetPeriod: budget ? form.budgetPeriod : null,
  };
}
