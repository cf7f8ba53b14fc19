if (!window.__VEMO__) { Object.defineProperty(window, "__VEMO__", { value: Object.freeze({}), configurable: false }); }
