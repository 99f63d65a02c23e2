// jsdom lacks a few browser interfaces the kit uses.
class RO {
  observe() {}
  unobserve() {}
  disconnect() {}
}
(globalThis as any).ResizeObserver ??= RO;
if (!window.matchMedia) {
  (window as any).matchMedia = (query: string) => ({
    matches: false,
    media: query,
    addEventListener() {},
    removeEventListener() {},
  });
}
(Element.prototype as any).animate ??= function () {
  return { finished: Promise.resolve(), cancel() {} };
};
(HTMLElement.prototype as any).showPopover ??= function () {};
