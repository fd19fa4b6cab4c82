/**
 * What a restart gives a new bridge process again, kept in one place that the MorvaneBridge
 * writes as its calls succeed and the restarts read: the last init, and the download folder as
 * given and as resolved.
 */
export class ReplayState {
  /** The last init that succeeded. */
  init: Record<string, unknown> | undefined;
  /** The folder last given to setDriverDownloadDir that the library took, as given. */
  downloadDirGiven: string | undefined;
  /**
   * The folder last given to setDriverDownloadDir, resolved as the bridge resolves it: set as the
   * request goes out, restored when the library refuses it.
   */
  downloadDirResolved: string | undefined;

  /** `alwaysAllowed`: the downloadDirs option's folders. */
  constructor(private readonly alwaysAllowed: readonly string[]) {}

  /** The folders downloads may write into now. */
  downloadFolders(): readonly string[] {
    return (this.downloadDirResolved === undefined ? [] : [this.downloadDirResolved]).concat(this.alwaysAllowed);
  }
}
