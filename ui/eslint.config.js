// Import structure of the page: no cycles; views never import each other; lib and frame never
// import views (nor the app shell); lib never imports frame.
import { createTypeScriptImportResolver } from "eslint-import-resolver-typescript";
import importX from "eslint-plugin-import-x";
import tseslint from "typescript-eslint";

const AREAS = ["apps", "archive", "browsers", "caches", "docker", "downloads", "junk", "leftovers", "packages", "photos", "projects", "space", "stale"];

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  {
    files: ["src/**/*.{ts,tsx}", "bench/**/*.{ts,tsx}"],
    extends: [tseslint.configs.base],
    plugins: { "import-x": importX },
    settings: {
      "import-x/extensions": [".ts", ".tsx", ".js"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [createTypeScriptImportResolver({ project: "tsconfig.json" })],
    },
    linterOptions: { reportUnusedDisableDirectives: "off" },
    rules: {
      "import-x/no-cycle": ["error", { ignoreExternal: true }],
      "import-x/no-restricted-paths": [
        "error",
        {
          zones: [
            { target: "./src/lib", from: ["./src/views", "./src/frame", "./src/app"], message: "lib is below frame, views and the shell" },
            { target: "./src/frame", from: ["./src/views", "./src/app"], message: "frame never imports views or the shell" },
            { target: "./src/views", from: "./src/app", message: "views never import the shell" },
            ...AREAS.map((area) => ({
              target: `./src/views/${area}`,
              from: "./src/views",
              except: [`./${area}`],
              message: "views never import each other",
            })),
          ],
        },
      ],
    },
  },
);
