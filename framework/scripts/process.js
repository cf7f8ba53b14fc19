if (window.__VEMO__) { /* process */ }
