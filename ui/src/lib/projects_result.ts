// The cached projects result after folders left the disk. Shared by the Projects view (after
// its own removals) and the Archive view (after it moved an archived folder to the Trash).

export const PROJECTS_KEY = ["projects"] as const;

/** What these rewrites need of a projects result; the view's schema gives the full record. */
export interface ProjectsResultLike<A extends ArtifactLike> {
  roots: string[];
  artifacts: A[];
  projectCount: number;
  totalBytes: number;
}

export interface ArtifactLike {
  path: string;
  projectPath: string;
  bytes: number;
}

/** The result keeping only `artifacts`, with `projectCount` (distinct project folders) and
 *  `totalBytes` counted again. */
export function with_artifacts<A extends ArtifactLike, R extends ProjectsResultLike<A>>(
  result: R,
  artifacts: A[],
): R {
  return {
    ...result,
    artifacts,
    projectCount: new Set(artifacts.map((artifact) => artifact.projectPath)).size,
    totalBytes: artifacts.reduce((sum, artifact) => sum + artifact.bytes, 0),
  };
}

/** The result without every artifact whose path is `path` or lies below it. */
export function projects_result_without_path<A extends ArtifactLike, R extends ProjectsResultLike<A>>(
  result: R,
  path: string,
): R {
  const prefix = path.endsWith("/") ? path : `${path}/`;
  return with_artifacts<A, R>(
    result,
    result.artifacts.filter((artifact) => artifact.path !== path && !artifact.path.startsWith(prefix)),
  );
}

/** The result without the artifacts whose paths were removed. */
export function projects_result_without_ids<A extends ArtifactLike, R extends ProjectsResultLike<A>>(
  result: R,
  removed: Iterable<string>,
): R {
  const gone = new Set(removed);
  return with_artifacts<A, R>(result, result.artifacts.filter((artifact) => !gone.has(artifact.path)));
}
