// The entry list's filters saved under a name, kept while the window lives.

import { appCommands } from '../../../core/commands';
import type { SavedFilter } from '../../../core/wire';
import { savedFilterInput, type EntryFilter } from './entries';

export class SavedFilterStore {
  list = $state.raw<SavedFilter[]>([]);
  failed = $state(false);

  async load(): Promise<void> {
    try {
      this.list = await appCommands.listSavedFilters();
      this.failed = false;
    } catch {
      this.failed = true;
    }
  }

  async save(name: string, filter: EntryFilter): Promise<void> {
    await appCommands.saveFilter(savedFilterInput(name, filter));
    await this.load();
  }

  async remove(filterId: string): Promise<void> {
    await appCommands.deleteSavedFilter(filterId);
    await this.load();
  }
}

export const savedFilters = new SavedFilterStore();
