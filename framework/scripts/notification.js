if (window.__VEMO__) { /* notification */ }
