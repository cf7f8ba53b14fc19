if (window.__VEMO__) { /* dialog */ }
