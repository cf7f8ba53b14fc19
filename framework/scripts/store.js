if (window.__VEMO__) { /* store */ }
