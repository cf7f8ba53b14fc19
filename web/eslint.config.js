// Lint rules of the web half: the recommended JavaScript and Vue rules, with every
// rule that only concerns layout left to Prettier (npm run format:check).
import js from '@eslint/js';
import pluginVue from 'eslint-plugin-vue';
import prettier from 'eslint-config-prettier';
import globals from 'globals';

export default [
  { ignores: ['dist*/', 'node_modules/', 'public/'] },
  js.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.browser },
    },
  },
  {
    // Build configuration, tools and tests run in Node.
    files: ['vite.config.js', 'eslint.config.js', 'tools/**', 'tests/**', '**/*.test.js'],
    languageOptions: { globals: { ...globals.node } },
  },
  prettier,
];
