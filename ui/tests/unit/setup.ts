// jsdom lacks a few browser interfaces the kit uses.
class RO {
  observe() {}
  unobserve() {}
  disconnect() {}
}
(globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= RO;
if (!window.matchMedia) {
  (window as { matchMedia: unknown }).matchMedia = (query: string) => ({
    matches: false,
    media: query,
    addEventListener() {},
    removeEventListener() {},
  });
}
(Element.prototype as { animate?: unknown }).animate ??= function () {
  return { finished: Promise.resolve(), cancel() {} };
};
(HTMLElement.prototype as { showPopover?: unknown }).showPopover ??= function () {};
(Element.prototype as { scrollIntoView?: unknown }).scrollIntoView ??= function () {};
(Element.prototype as { scrollTo?: unknown }).scrollTo ??= function () {};
