if (window.__VEMO__) { /* os */ }
