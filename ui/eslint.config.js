// The interface's lint: the rules of React hooks, and the boundaries between
// the layers of src/ (views never reach up into root; lib stays pure, so it
// never calls the back end or the host).
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const boundary = (regex, message) => ["error", { patterns: [{ regex, message }] }];

export default [
  { ignores: ["dist/**", "node_modules/**"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { ecmaFeatures: { jsx: true }, sourceType: "module" },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    files: ["src/views/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": boundary(
        "^(\\.\\./)+root(/|$)",
        "A view never imports from root: the types it needs live in api/, the state it shares in stores/.",
      ),
    },
  },
  {
    files: ["src/lib/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": boundary(
        "^(\\.\\./)+(api|host)(/|$)",
        "lib holds pure functions: calls to the back end belong in api/ or stores/.",
      ),
    },
  },
];
