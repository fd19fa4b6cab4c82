import type { Reporter } from '../bridge-events';
import type { LogMethod } from '../logger';
import type { LibraryRequest } from '../wire/library-request-params';
import type { ResolvedOptions } from '../wire/options';
import type { HttpAnswerParams, HttpRequestParams } from '../wire/protocol';
import { ByteBudget } from '../services/byte-budget';
import type { DownloadService } from '../services/download';
import type { BodyBytes } from '../services/fetch-policy';
import { performHttpRequest } from '../services/http-request';
import { Limiter, type EndTurn } from '../services/limiter';

/** What serving the library needs from the session that received its requests. */
export interface LibraryRequestsContext {
  options: ResolvedOptions;
  downloads: DownloadService;
  /** Aborts when the bridge goes away: what waits or runs for it stops. */
  stop: AbortSignal;
  /** Sends the answer to an "httpRequest" request; settles once handed to the pipe, never rejects. */
  answerHttpRequest(id: string, answer: HttpAnswerParams): Promise<void>;
  reporter: Reporter;
}

/**
 * Serves the requests the library makes of the host through the bridge: HTTP exchanges (a
 * limited number at once, their bodies within a byte budget), downloads and their cancels, and
 * log lines.
 */
export class LibraryRequests {
  private readonly httpTurns: Limiter;
  private readonly httpBodies: ByteBudget;

  constructor(private readonly context: LibraryRequestsContext) {
    this.httpTurns = new Limiter(context.options.maxConcurrentHttpRequests);
    this.httpBodies = new ByteBudget(context.options.httpBodyBudgetBytes);
  }

  serve(id: string, request: LibraryRequest): void {
    const context = this.context;
    switch (request.method) {
      case 'httpRequest':
        void this.serveHttpRequest(id, request.params);
        return;
      case 'downloadFile': {
        const { sdkTaskId } = request.params;
        context.downloads
          .start(request.params, id)
          .catch((error: unknown) => context.reporter.log('error', `download ${sdkTaskId} failed: ${String(error)}`));
        return;
      }
      case 'cancelDownloadFile': {
        const { sdkTaskId } = request.params;
        void context.downloads.cancel(sdkTaskId).then((stopped) => {
          if (stopped === 0) context.reporter.log('debug', `no download ${sdkTaskId} to cancel`);
        });
        return;
      }
      case 'log': {
        const { log } = request.params;
        context.reporter.log(sdkLogLevel(log), `[sdk] ${log}`);
        context.reporter.emit('log', log);
        return;
      }
    }
  }

  private async serveHttpRequest(id: string, request: HttpRequestParams): Promise<void> {
    const endTurn = await this.httpTurns.turn(this.context.stop);
    if (endTurn === undefined) {
      this.context.reporter.log('debug', `HTTP ${request.method} ${request.url} dropped unsent: the bridge is going away`);
      return;
    }
    // The answer's bytes count against the budget until its line is handed to the pipe. The
    // answer itself is not kept while the line waits: the line holds the body once already.
    const bodyBytes = this.httpBodies.account();
    try {
      await this.context.answerHttpRequest(id, await this.performHttpRequest(request, bodyBytes, endTurn));
    } finally {
      bodyBytes.release();
    }
  }

  private async performHttpRequest(request: HttpRequestParams, bodyBytes: BodyBytes, endTurn: EndTurn): Promise<HttpAnswerParams> {
    const { options, stop } = this.context;
    let answer: HttpAnswerParams;
    try {
      answer = await performHttpRequest(request, {
        fetch: options.fetch,
        timeoutMs: options.timeouts.httpMs,
        maxBodyBytes: options.maxHttpBodyBytes,
        crossOriginRedirects: options.crossOriginRedirects,
        allowedUrlSchemes: options.allowedUrlSchemes,
        bodyBytes,
        signal: stop,
      });
    } finally {
      endTurn();
    }
    if (answer.result !== 0) {
      this.context.reporter.log('warn', `HTTP ${request.method} ${request.url} failed: ${answer.errorMsg}`);
    }
    return answer;
  }
}

const sdkLogLevels: ReadonlyMap<string, LogMethod> = new Map([
  ['error', 'error'],
  ['warning', 'warn'],
  ['warn', 'warn'],
  ['info', 'info'],
  ['debug', 'debug'],
]);

/** A library line that starts with its level ("[warning] ...") goes to that level; others to info. */
function sdkLogLevel(line: string): LogMethod {
  const match = /^\[(\w+)\]/.exec(line);
  return (match && sdkLogLevels.get(match[1].toLowerCase())) || 'info';
}
