if (window.__VEMO__) { /* log */ }
