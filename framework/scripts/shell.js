if (window.__VEMO__) { /* shell */ }
