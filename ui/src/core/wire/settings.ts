// The settings the user chooses, as the native side keeps them.

/** The settings record; the web UI sends changes of it as patches (`update_settings`). */
export interface AppSettings {
  language: 'de' | 'en' | null;
  appearance: string;
  panelMode: string;
  trayLabel: string;
  toggleShortcut: string;
  launchAtLogin: boolean;
  reminder: { enabled: boolean; afterHours: number };
  idle: { detectionEnabled: boolean; timeoutMinutes: number };
  activityCaptureEnabled: boolean;
  activityCaptureTitles: boolean;
  nudge: {
    enabled: boolean;
    thresholdMinutes: number;
    workHoursEnabled: boolean;
    workStartHour: number;
    workEndHour: number;
    workdays: number[];
    snoozeMinutes: number;
    endOfDayEnabled: boolean;
    endOfDayHour: number;
    endOfDayMinUntracked: number;
    learnAppProjects: boolean;
  };
  billing: { defaultCurrencyCode: string | null; defaultRoundingIncrementMinutes: number; defaultRoundingMode: string };
  backup: { autoEnabled: boolean; intervalDays: number; rotationCount: number; folder: string | null };
  agents: { idleMinutes: Record<string, number>; statuslineEnabled: boolean; projectMapping: Record<string, string> };
  miniTimer: { enabled: boolean; hideWhenIdle: boolean; hideFromCapture: boolean };
  updates: { automaticCheck: boolean };
}
