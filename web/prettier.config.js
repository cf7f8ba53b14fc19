// Formatting of the web half, as the code was written: single quotes, semicolons,
// trailing commas, lines up to 120.
export default {
  printWidth: 120,
  singleQuote: true,
  semi: true,
  trailingComma: 'all',
  arrowParens: 'always',
  endOfLine: 'lf',
  // Whitespace inside template elements stays as written: the template compiler keeps
  // a space where the source has one, so wrapping "<button>✕</button>" onto its own
  // lines would change the button's text.
  htmlWhitespaceSensitivity: 'strict',
};
