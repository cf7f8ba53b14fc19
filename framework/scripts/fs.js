if (window.__VEMO__) { /* fs */ }
