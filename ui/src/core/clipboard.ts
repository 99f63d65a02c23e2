// Clipboard wrappers over the web view's clipboard plugin. Loaded on first use; only `writeText`
// is called by the app, and outside the web view the main window uses the browser clipboard.

import { framework, invokeNative } from './bridge';

function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const fw = framework();
  if (!fw) return Promise.reject(new Error('clipboard plugin unavailable outside the app'));
  return invokeNative<T>(fw, cmd, args);
}

export function writeText(text: string, options?: { label?: string }): Promise<void> {
  return invoke('plugin:clipboard-manager|write_text', { label: options?.label, text });
}
export function writeImage(image: unknown): Promise<void> {
  return invoke('plugin:clipboard-manager|write_image', { image });
}
export async function readImage(): Promise<{ rid: unknown }> {
  const rid = await invoke('plugin:clipboard-manager|read_image');
  return { rid };
}
export function writeHtml(html: string, altText?: string): Promise<void> {
  return invoke('plugin:clipboard-manager|write_html', { html, altText });
}
export function clear(): Promise<void> {
  return invoke('plugin:clipboard-manager|clear');
}
