if (window.__VEMO__) { /* deep-link */ }
