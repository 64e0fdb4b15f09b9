import './styles.css';
import { startPage } from './shell/startup';

startPage();
